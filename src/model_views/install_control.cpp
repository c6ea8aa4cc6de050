// InstallControl: the template-built install offer, progress and mark.
#include "model_views/install_control.hpp"

#include "ui/ui_helpers.hpp"

#include <string>

// Builds a GtkBox from a UI template and switches it between an offer button, a progress display
// and an installed mark by toggling the visibility of its children. Class setup binds the
// template's objects to the fields, and instance setup fills and checks them. After that,
// set_install_control_state makes the visible changes, and show_install_offer goes through it
// before naming the button for assistive technology. parent_instance has to stay first, since
// GObject casts reuse the same address.
struct _InstallControl {
  GtkBox parent_instance;
  GtkButton* button;     // template child
  GtkWidget* installing; // template child, a GtkBox
  GtkSpinner* spinner;   // template child
  GtkLabel* progress;    // template child
  GtkWidget* installed;  // template child, a GtkBox
};

G_DEFINE_FINAL_TYPE(InstallControl, install_control, GTK_TYPE_BOX)

namespace {

void install_control_dispose(GObject* object) {
  // Clears the bound fields along with the template's children, so the getters below return null
  // once dispose has run.
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_INSTALL_CONTROL);
  G_OBJECT_CLASS(install_control_parent_class)->dispose(object);
}

} // namespace

static void install_control_class_init(InstallControlClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  G_OBJECT_CLASS(klass)->dispose = install_control_dispose;
  gtk_widget_class_set_template_from_resource(widget_class,
                                              "/com/halvaren/Vesk/Config/ui/install-control.ui");
  // The macro takes the field name both as the object's id in the template and as the struct
  // offset, so a field and its id must be renamed together.
  gtk_widget_class_bind_template_child(widget_class, InstallControl, button);
  gtk_widget_class_bind_template_child(widget_class, InstallControl, installing);
  gtk_widget_class_bind_template_child(widget_class, InstallControl, spinner);
  gtk_widget_class_bind_template_child(widget_class, InstallControl, progress);
  gtk_widget_class_bind_template_child(widget_class, InstallControl, installed);
}

static void install_control_init(InstallControl* control) {
  // Has to come first: it creates the children and fills the fields that the checks below read.
  gtk_widget_init_template(GTK_WIDGET(control));
  vesk::require_template_child(control, control->button, GTK_TYPE_BUTTON, "button");
  vesk::require_template_child(control, control->installing, GTK_TYPE_BOX, "installing");
  vesk::require_template_child(control, control->spinner, GTK_TYPE_SPINNER, "spinner");
  vesk::require_template_child(control, control->progress, GTK_TYPE_LABEL, "progress");
  vesk::require_template_child(control, control->installed, GTK_TYPE_BOX, "installed");
}

InstallControl* install_control_new() {
  // The first instance runs class_init, which looks the template up in the resource bundle, so the
  // bundle must be registered before g_object_new.
  vesk::ensure_ui_resources();
  return VESK_INSTALL_CONTROL(g_object_new(VESK_TYPE_INSTALL_CONTROL, nullptr));
}

void set_install_control_state(InstallControl* control,
                               std::optional<std::string_view> button_label,
                               std::optional<std::string_view> progress_text, bool installed) {
  gtk_widget_set_visible(GTK_WIDGET(control->button), button_label.has_value());
  // A string_view need not end in a null byte, hence the std::string copy for GTK. Without a label
  // the old text stays on the hidden button.
  if (button_label)
    gtk_button_set_label(control->button, std::string(*button_label).c_str());
  gtk_widget_set_visible(control->installing, progress_text.has_value());
  // Stops the spinner whenever its box is hidden. An empty but present text still counts as
  // progress and keeps it spinning.
  gtk_spinner_set_spinning(control->spinner, progress_text.has_value());
  if (progress_text)
    gtk_label_set_text(control->progress, std::string(*progress_text).c_str());
  gtk_widget_set_visible(control->installed, installed);
}

void show_install_offer(InstallControl* control, std::string_view label,
                        std::string_view accessible_label) {
  set_install_control_state(control, label, std::nullopt, false);
  GtkAccessible* button = GTK_ACCESSIBLE(control->button);
  // Follows the label change because setting a button's label can itself tie the button to its
  // text child through this relation.
  gtk_accessible_reset_relation(button, GTK_ACCESSIBLE_RELATION_LABELLED_BY);
  gtk_accessible_update_property(button, GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 std::string(accessible_label).c_str(), -1);
}

GtkButton* install_control_get_button(InstallControl* control) {
  return control->button;
}

GtkSpinner* install_control_get_spinner(InstallControl* control) {
  return control->spinner;
}

GtkLabel* install_control_get_progress(InstallControl* control) {
  return control->progress;
}

GtkWidget* install_control_get_installed(InstallControl* control) {
  return control->installed;
}
