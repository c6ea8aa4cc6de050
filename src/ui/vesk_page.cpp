// VeskPage: the template-built General tab page and its children.
#include "ui/vesk_page.hpp"

#include "ui/ui_helpers.hpp"

#include <cstdio>
#include <cstdlib>

struct _VeskPage {
  NavigationPage parent_instance;
  // Template children, borrowed.
  AdwPreferencesPage* preferences_page;
  AdwPreferencesGroup* shortcut_group;
  AdwActionRow* shortcut_row;
  GtkBox* shortcut_keys;
  GtkButton* shortcut_button;
  GtkStack* shortcut_stack;
  GtkLabel* capture_field;
  GtkButton* capture_cancel;
  AdwPreferencesGroup* settings_group;
  AdwPreferencesGroup* model_group;
  GtkButton* install_button;
  GtkLabel* install_hint;
};

G_DEFINE_FINAL_TYPE(VeskPage, vesk_page, VESK_TYPE_NAVIGATION_PAGE)

namespace {

void vesk_page_dispose(GObject* object) {
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_VESK_PAGE);
  G_OBJECT_CLASS(vesk_page_parent_class)->dispose(object);
}

// A missing child, or one of another class, is a broken template.
void check_child(gpointer child, GType type, const char* id) {
  if (!child || !G_TYPE_CHECK_INSTANCE_TYPE(child, type)) {
    std::fprintf(stderr, "the VeskPage template has no %s named %s\n", g_type_name(type), id);
    std::abort();
  }
}

} // namespace

static void vesk_page_class_init(VeskPageClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  G_OBJECT_CLASS(klass)->dispose = vesk_page_dispose;
  gtk_widget_class_set_template_from_resource(widget_class,
                                              "/com/halvaren/Vesk/Config/ui/vesk-page.ui");
  gtk_widget_class_bind_template_child(widget_class, VeskPage, preferences_page);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_group);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_row);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_keys);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_button);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_stack);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, capture_field);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, capture_cancel);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, settings_group);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, model_group);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, install_button);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, install_hint);
}

static void vesk_page_init(VeskPage* page) {
  gtk_widget_init_template(GTK_WIDGET(page));
  check_child(page->preferences_page, ADW_TYPE_PREFERENCES_PAGE, "preferences_page");
  check_child(page->shortcut_group, ADW_TYPE_PREFERENCES_GROUP, "shortcut_group");
  check_child(page->shortcut_row, ADW_TYPE_ACTION_ROW, "shortcut_row");
  check_child(page->shortcut_keys, GTK_TYPE_BOX, "shortcut_keys");
  check_child(page->shortcut_button, GTK_TYPE_BUTTON, "shortcut_button");
  check_child(page->shortcut_stack, GTK_TYPE_STACK, "shortcut_stack");
  check_child(page->capture_field, GTK_TYPE_LABEL, "capture_field");
  check_child(page->capture_cancel, GTK_TYPE_BUTTON, "capture_cancel");
  check_child(page->settings_group, ADW_TYPE_PREFERENCES_GROUP, "settings_group");
  check_child(page->model_group, ADW_TYPE_PREFERENCES_GROUP, "model_group");
  check_child(page->install_button, GTK_TYPE_BUTTON, "install_button");
  check_child(page->install_hint, GTK_TYPE_LABEL, "install_hint");
}

VeskPage* vesk_page_new() {
  vesk::ensure_ui_resources();
  return VESK_VESK_PAGE(g_object_new(VESK_TYPE_VESK_PAGE, nullptr));
}

vesk::Ref<AdwPreferencesPage> vesk_page_preferences_page(VeskPage* page) {
  return vesk::retain(page->preferences_page);
}

vesk::Ref<AdwPreferencesGroup> vesk_page_shortcut_group(VeskPage* page) {
  return vesk::retain(page->shortcut_group);
}

vesk::Ref<AdwActionRow> vesk_page_shortcut_row(VeskPage* page) {
  return vesk::retain(page->shortcut_row);
}

vesk::Ref<GtkBox> vesk_page_shortcut_keys(VeskPage* page) {
  return vesk::retain(page->shortcut_keys);
}

vesk::Ref<GtkButton> vesk_page_shortcut_button(VeskPage* page) {
  return vesk::retain(page->shortcut_button);
}

vesk::Ref<AdwPreferencesGroup> vesk_page_settings_group(VeskPage* page) {
  return vesk::retain(page->settings_group);
}

vesk::Ref<AdwPreferencesGroup> vesk_page_model_group(VeskPage* page) {
  return vesk::retain(page->model_group);
}

vesk::Ref<GtkButton> vesk_page_install_button(VeskPage* page) {
  return vesk::retain(page->install_button);
}

vesk::Ref<GtkLabel> vesk_page_install_hint(VeskPage* page) {
  return vesk::retain(page->install_hint);
}

VeskPageCaptureWidgets vesk_page_capture_widgets(VeskPage* page) {
  return {vesk::retain(page->shortcut_stack), vesk::retain(page->capture_field),
          vesk::retain(page->capture_cancel)};
}
