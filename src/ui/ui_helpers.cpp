// The resource bundle's registration and the small interface helpers.
#include "ui/ui_helpers.hpp"

#include "resources/vesk-resources.h"
#include "ui/toast_slots.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vesk {

void require_template_child(gpointer owner, gpointer child, GType type, const char* id) {
  if (child && G_TYPE_CHECK_INSTANCE_TYPE(child, type))
    return;
  std::fprintf(stderr, "the %s template has no %s named %s\n", G_OBJECT_TYPE_NAME(owner),
               g_type_name(type), id);
  std::abort();
}

void ensure_ui_resources() {
  static std::once_flag once;
  std::call_once(once, [] {
    vesk_config_register_resource();
    // The registration itself reports nothing; a bundle that did not load
    // shows as a missing template.
    ErrorSlot error;
    GBytes* probe = g_resources_lookup_data("/com/halvaren/Vesk/Config/ui/status-page.ui",
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
    if (!probe) {
      std::fprintf(stderr, "failed to register vesk-config UI resources: %s\n",
                   error.take().message.c_str());
      std::abort();
    }
    g_bytes_unref(probe);
  });
}

PangoAttrList* hyphen_joining_attributes(std::string_view text) {
  PangoAttrList* attributes = pango_attr_list_new();
  for (std::size_t at = text.find('-'); at != std::string_view::npos; at = text.find('-', at + 1)) {
    if (at + 1 >= text.size())
      break;
    // Pango keeps the breaks strictly inside the range: the one between the
    // hyphen and the character after it.
    const char* next = g_utf8_next_char(text.data() + at + 1);
    PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
    whole->start_index = static_cast<guint>(at);
    whole->end_index = static_cast<guint>(next - text.data());
    pango_attr_list_insert(attributes, whole);
  }
  return attributes;
}

void set_text_joined_at_hyphens(GtkLabel* label, std::string_view text) {
  gtk_label_set_text(label, std::string(text).c_str());
  PangoAttrList* attributes = hyphen_joining_attributes(text);
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
}

std::string escape_markup(std::string_view text) {
  GCharPtr escaped(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
  return escaped.str();
}

void add_text_toast(VeskToastOverlay* overlay, std::string_view text) {
  show_slot_toast(overlay, ToastKind::Notice, text);
}

bool push_page_onto_nearest_navigation_view(GtkWidget* widget, NavigationPage* page) {
  GtkWidget* view = gtk_widget_get_ancestor(widget, VESK_TYPE_NAVIGATION_VIEW);
  return view && navigation_view_push(VESK_NAVIGATION_VIEW(view), page);
}

std::pair<int, int> window_size(GtkWindow* window) {
  int width = gtk_widget_get_width(GTK_WIDGET(window));
  int height = gtk_widget_get_height(GTK_WIDGET(window));
  if (width <= 0 || height <= 0)
    // GTK 4.8 writes both sizes: it takes no null pointer for either.
    gtk_window_get_default_size(window, &width, &height);
  return {width, height};
}

} // namespace vesk
