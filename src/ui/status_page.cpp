// StatusPage: the template-built status navigation page.
#include "ui/status_page.hpp"

#include "ui/accessible_announce.hpp"

#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

#include <glib/gi18n-lib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

struct _StatusPage {
  NavigationPage parent_instance;
  AdwStatusPage* status; // template child
};

G_DEFINE_FINAL_TYPE(StatusPage, status_page, VESK_TYPE_NAVIGATION_PAGE)

namespace {

void status_page_dispose(GObject* object) {
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_STATUS_PAGE);
  G_OBJECT_CLASS(status_page_parent_class)->dispose(object);
}

} // namespace

static void status_page_class_init(StatusPageClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  G_OBJECT_CLASS(klass)->dispose = status_page_dispose;
  gtk_widget_class_set_template_from_resource(widget_class,
                                              "/com/halvaren/Vesk/Config/ui/status-page.ui");
  gtk_widget_class_bind_template_child(widget_class, StatusPage, status);
}

static void status_page_init(StatusPage* page) {
  gtk_widget_init_template(GTK_WIDGET(page));
  vesk::require_template_child(page, page->status, ADW_TYPE_STATUS_PAGE, "status");
  vesk::keep_words_whole_under(GTK_WIDGET(page->status));
}

StatusPage* status_page_new() {
  vesk::ensure_ui_resources();
  return VESK_STATUS_PAGE(g_object_new(VESK_TYPE_STATUS_PAGE, nullptr));
}

namespace {

// Data on the page: its description as plain text, which the Details
// button says (the page's only Tab stop, and a reader does not read the
// status text as the focus enters the page).
constexpr const char* plain_description_key = "vesk-status-description";

void describe_details_button(StatusPage* page) {
  GtkButton* button = status_page_get_details_button(page);
  if (!button)
    return;
  const auto* text =
      static_cast<const char*>(g_object_get_data(G_OBJECT(page), plain_description_key));
  vesk::set_accessible_description(
      GTK_WIDGET(button), text && *text ? std::optional<std::string_view>(text) : std::nullopt);
}

} // namespace

void set_status_page_content(StatusPage* page, std::string_view title, std::string_view description,
                             std::optional<std::string_view> icon_name) {
  g_object_set_data_full(G_OBJECT(page), plain_description_key,
                         g_strndup(description.data(), description.size()), g_free);
  describe_details_button(page);
  const std::string title_text(title);
  navigation_page_set_title(VESK_NAVIGATION_PAGE(page), title);
  adw_status_page_set_title(page->status, title_text.c_str());
  adw_status_page_set_description(page->status, vesk::escape_markup(description).c_str());
  const std::string icon = icon_name ? std::string(*icon_name) : std::string();
  adw_status_page_set_icon_name(page->status, icon.empty() ? nullptr : icon.c_str());
}

namespace {

// Data on the Details button: the revealer it opens and closes.
constexpr const char* details_revealer_key = "vesk-details-revealer";

void show_details_expanded(GtkButton* button, bool expanded) {
  GtkWidget* arrow = gtk_widget_get_first_child(gtk_button_get_child(button));
  gtk_image_set_from_icon_name(GTK_IMAGE(arrow),
                               expanded ? "pan-down-symbolic" : "pan-end-symbolic");
  gtk_accessible_update_state(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_EXPANDED, expanded, -1);
}

void on_details_clicked(GtkButton* button, gpointer) {
  auto* revealer = GTK_REVEALER(g_object_get_data(G_OBJECT(button), details_revealer_key));
  const bool expanded = !gtk_revealer_get_reveal_child(revealer);
  gtk_revealer_set_reveal_child(revealer, expanded);
  show_details_expanded(button, expanded);
}

} // namespace

void set_status_page_details(StatusPage* page, std::string_view text) {
  const std::string details(text);
  GtkWidget* label = gtk_label_new(details.c_str());
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_add_css_class(label, "monospace");
  // A button and a revealer, not GTK 4.8's expander: a collapsed expander
  // still hands Tab to its hidden child, a selectable label that takes the
  // key without taking the focus, so the focus never left "Details". The
  // revealer keeps a collapsed child out of the focus chain. The button
  // tells assistive technologies what the expander told them: a button,
  // expanded or not.
  GtkWidget* revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  gtk_revealer_set_child(GTK_REVEALER(revealer), label);

  GtkWidget* title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* arrow = gtk_image_new();
  gtk_accessible_update_state(GTK_ACCESSIBLE(arrow), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  gtk_box_append(GTK_BOX(title), arrow);
  gtk_box_append(GTK_BOX(title), gtk_label_new(_("Details")));
  GtkWidget* button = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(button), title);
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Details"), -1);
  // GTK 4.8 takes the references of a list relation as a null-terminated
  // argument list.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_RELATION_CONTROLS, label,
                                 nullptr, -1);
  show_details_expanded(GTK_BUTTON(button), false);
  // The revealer is the button's sibling, in the same section: it lives as
  // long as the button does.
  g_object_set_data(G_OBJECT(button), details_revealer_key, revealer);
  g_signal_connect(button, "clicked", G_CALLBACK(on_details_clicked), nullptr);

  // Centred under the description, as the rest of the status is.
  GtkWidget* section = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_halign(section, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(section), button);
  gtk_box_append(GTK_BOX(section), revealer);
  gtk_widget_set_name(section, "details");
  adw_status_page_set_child(page->status, section);
  describe_details_button(page);
}

GtkButton* status_page_get_details_button(StatusPage* page) {
  GtkWidget* section = adw_status_page_get_child(page->status);
  if (!section || g_strcmp0(gtk_widget_get_name(section), "details") != 0)
    return nullptr;
  return GTK_BUTTON(gtk_widget_get_first_child(section));
}

GtkRevealer* status_page_get_details_revealer(StatusPage* page) {
  GtkButton* button = status_page_get_details_button(page);
  return button ? GTK_REVEALER(g_object_get_data(G_OBJECT(button), details_revealer_key)) : nullptr;
}

AdwStatusPage* status_page_get_status(StatusPage* page) {
  return page->status;
}
