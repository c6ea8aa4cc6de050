// StatusPage: the template-built status navigation page.
#include "ui/status_page.hpp"

#include "ui/ui_helpers.hpp"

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
}

StatusPage* status_page_new() {
  vesk::ensure_ui_resources();
  return VESK_STATUS_PAGE(g_object_new(VESK_TYPE_STATUS_PAGE, nullptr));
}

void set_status_page_content(StatusPage* page, std::string_view title, std::string_view description,
                             std::optional<std::string_view> icon_name) {
  const std::string title_text(title);
  navigation_page_set_title(VESK_NAVIGATION_PAGE(page), title);
  adw_status_page_set_title(page->status, title_text.c_str());
  adw_status_page_set_description(page->status, vesk::escape_markup(description).c_str());
  const std::string icon = icon_name ? std::string(*icon_name) : std::string();
  adw_status_page_set_icon_name(page->status, icon.empty() ? nullptr : icon.c_str());
}

void set_status_page_details(StatusPage* page, std::string_view text) {
  const std::string details(text);
  GtkWidget* label = gtk_label_new(details.c_str());
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_add_css_class(label, "monospace");
  GtkWidget* expander = gtk_expander_new(_("Details"));
  // GTK 4.8 names an expander by its class, not by its label.
  gtk_accessible_update_property(GTK_ACCESSIBLE(expander), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Details"), -1);
  gtk_expander_set_expanded(GTK_EXPANDER(expander), FALSE);
  // Centred under the description, as the rest of the status is.
  gtk_widget_set_halign(expander, GTK_ALIGN_CENTER);
  gtk_expander_set_child(GTK_EXPANDER(expander), label);
  adw_status_page_set_child(page->status, expander);
}

AdwStatusPage* status_page_get_status(StatusPage* page) {
  return page->status;
}
