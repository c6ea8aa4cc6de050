// OnboardingComponents: the template-built components step.
#include "ui/onboarding_components.hpp"

#include "ui/accessible_announce.hpp"
#include "ui/balanced_label.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

#include <cstdio>
#include <cstdlib>

namespace {
// Builds the components page from its template and turns a StatusLine into what the user sees and
// a screen reader is told. Instance init fills the child pointers, makes the Private data and then
// selects the offer caption. set_component_status keeps the line's failure report in Private, and
// the page's details action reads it from there when it runs. Captions go through the install
// button's stack, whose visible child is also where the button's text is read back.
struct Private {
  // The report of the line shown now; none without one.
  std::optional<vesk::FailureReport> report;
  // The install button's accessible description as last set (GTK 4.8 has
  // no getter for an accessible property).
  std::string description;
};
} // namespace

// GObject allocates the instance zeroed and runs no C++ constructor for it, so members that need
// one sit behind p instead. gtk_widget_init_template fills the child pointers, which are borrowed,
// and gtk_widget_dispose_template sets them back to null.
struct _OnboardingComponents {
  AdwBin parent_instance;
  BalancedLabel* description; // template children
  GtkButton* install_button;
  GtkStack* install_labels;
  GtkBox* status;
  GtkSpinner* status_spinner;
  GtkImage* status_warning;
  GtkLabel* status_label;
  GtkButton* status_details; // names failure_details_action
  Private* p;
};

G_DEFINE_FINAL_TYPE(OnboardingComponents, onboarding_components, ADW_TYPE_BIN)

namespace {

void onboarding_components_dispose(GObject* object) {
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_ONBOARDING_COMPONENTS);
  G_OBJECT_CLASS(onboarding_components_parent_class)->dispose(object);
}

// Private goes here and not in dispose, because dispose can run more than once and the object may
// still be reached after it.
void onboarding_components_finalize(GObject* object) {
  delete VESK_ONBOARDING_COMPONENTS(object)->p;
  G_OBJECT_CLASS(onboarding_components_parent_class)->finalize(object);
}

// An action of the page, so it runs only while the page is in a window.
void open_failure_details(GtkWidget* widget, const char*, GVariant*) {
  OnboardingComponents* page = VESK_ONBOARDING_COMPONENTS(widget);
  GtkRoot* root = gtk_widget_get_root(widget);
  if (page->p->report && GTK_IS_WINDOW(root))
    vesk::open_failure_report(*page->p->report, GTK_WINDOW(root));
}

} // namespace

static void onboarding_components_class_init(OnboardingComponentsClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  G_OBJECT_CLASS(klass)->dispose = onboarding_components_dispose;
  G_OBJECT_CLASS(klass)->finalize = onboarding_components_finalize;
  // GtkBuilder looks up a template's classes by name, so the label's type has to be registered
  // before the first page is built.
  g_type_ensure(balanced_label_type());
  gtk_widget_class_set_template_from_resource(
      widget_class, "/com/halvaren/Vesk/Config/ui/onboarding-components.ui");
  gtk_widget_class_bind_template_child(widget_class, OnboardingComponents, description);
  gtk_widget_class_bind_template_child(widget_class, OnboardingComponents, install_button);
  gtk_widget_class_bind_template_child(widget_class, OnboardingComponents, install_labels);
  gtk_widget_class_bind_template_child(widget_class, OnboardingComponents, status);
  gtk_widget_class_bind_template_child(widget_class, OnboardingComponents, status_spinner);
  gtk_widget_class_bind_template_child(widget_class, OnboardingComponents, status_warning);
  gtk_widget_class_bind_template_child(widget_class, OnboardingComponents, status_label);
  gtk_widget_class_bind_template_child(widget_class, OnboardingComponents, status_details);
  // The null parameter type means the action takes no argument. An installed action starts
  // enabled, which is why the instance init turns it off.
  gtk_widget_class_install_action(widget_class, vesk::failure_details_action, nullptr,
                                  open_failure_details);
}

static void onboarding_components_init(OnboardingComponents* page) {
  gtk_widget_init_template(GTK_WIDGET(page));
  vesk::require_template_child(page, page->description, VESK_TYPE_BALANCED_LABEL, "description");
  vesk::require_template_child(page, page->install_button, GTK_TYPE_BUTTON, "install_button");
  vesk::require_template_child(page, page->install_labels, GTK_TYPE_STACK, "install_labels");
  vesk::require_template_child(page, page->status, GTK_TYPE_BOX, "status");
  vesk::require_template_child(page, page->status_spinner, GTK_TYPE_SPINNER, "status_spinner");
  vesk::require_template_child(page, page->status_warning, GTK_TYPE_IMAGE, "status_warning");
  vesk::require_template_child(page, page->status_label, GTK_TYPE_LABEL, "status_label");
  vesk::require_template_child(page, page->status_details, GTK_TYPE_BUTTON, "status_details");
  page->p = new Private();
  gtk_widget_action_set_enabled(GTK_WIDGET(page), vesk::failure_details_action, FALSE);
  // GTK gives "text-button" only to a button whose child is its own label;
  // this one holds a stack of captions and must look like any text button.
  gtk_widget_add_css_class(GTK_WIDGET(page->install_button), "text-button");
  set_install_state(page, vesk::install_state_offer);
  vesk::keep_words_whole_under(GTK_WIDGET(page));
}

OnboardingComponents* onboarding_components_new() {
  // The first g_object_new of this type runs class_init, which loads the template from the
  // resources, so they have to be registered by then.
  vesk::ensure_ui_resources();
  return VESK_ONBOARDING_COMPONENTS(g_object_new(VESK_TYPE_ONBOARDING_COMPONENTS, nullptr));
}

vesk::Ref<GtkButton> get_components_install_button(OnboardingComponents* page) {
  return vesk::retain(page->install_button);
}

vesk::Ref<GtkLabel> get_components_status_label(OnboardingComponents* page) {
  return vesk::retain(page->status_label);
}

vesk::Ref<GtkBox> get_components_status_box(OnboardingComponents* page) {
  return vesk::retain(page->status);
}

vesk::Ref<GtkStack> get_components_install_labels(OnboardingComponents* page) {
  return vesk::retain(page->install_labels);
}

vesk::Ref<GtkSpinner> get_components_status_spinner(OnboardingComponents* page) {
  return vesk::retain(page->status_spinner);
}

vesk::Ref<GtkImage> get_components_status_warning(OnboardingComponents* page) {
  return vesk::retain(page->status_warning);
}

vesk::Ref<GtkButton> get_components_status_details(OnboardingComponents* page) {
  return vesk::retain(page->status_details);
}

// Sets every part of the line on each call, so nothing of the earlier line is left over. For
// example, StatusLine::failure("Failed", report) gives busy false, dim false and details true: the
// spinner stops and hides, the sign and the button show. StatusLine::warning("Failed") differs
// only in details, which is false as it has no report.
void set_component_status(OnboardingComponents* page, const vesk::StatusLine& line) {
  using Kind = vesk::StatusLine::Kind;
  const bool busy = line.kind == Kind::Busy;
  GtkWidget* spinner = GTK_WIDGET(page->status_spinner);
  gtk_widget_set_visible(spinner, busy);
  gtk_spinner_set_spinning(page->status_spinner, busy);
  gtk_widget_set_visible(GTK_WIDGET(page->status_warning), line.kind == Kind::Warning);
  // Set as plain text, not markup, so characters such as & or < in a message appear as they are.
  // Hidden clears the label whatever text the line carries.
  gtk_label_set_text(page->status_label, line.kind == Kind::Hidden ? "" : line.text.c_str());
  GtkWidget* label = GTK_WIDGET(page->status_label);
  const bool dim = line.kind == Kind::Hidden || line.kind == Kind::Text;
  if (dim != static_cast<bool>(gtk_widget_has_css_class(label, "dim-label"))) {
    if (dim)
      gtk_widget_add_css_class(label, "dim-label");
    else
      gtk_widget_remove_css_class(label, "dim-label");
  }
  gtk_accessible_update_state(GTK_ACCESSIBLE(page->status), GTK_ACCESSIBLE_STATE_BUSY, busy, -1);
  const bool details = line.kind == Kind::Warning && line.report;
  // Replaces the kept report before the action is switched, so the action is not enabled without
  // one to open. It is a copy, so the caller's line may go away.
  page->p->report = details ? line.report : std::nullopt;
  gtk_widget_set_visible(GTK_WIDGET(page->status_details), details);
  gtk_widget_action_set_enabled(GTK_WIDGET(page), vesk::failure_details_action, details);
}

namespace {

// A null child fails the GTK_IS_LABEL test as well, so a stack with nothing visible reads as
// empty. The text is copied because the label owns the string and may replace it.
std::string caption_of(GtkWidget* child) {
  if (!GTK_IS_LABEL(child))
    return {};
  const char* text = gtk_label_get_text(GTK_LABEL(child));
  return text ? text : "";
}

} // namespace

void set_install_state(OnboardingComponents* page, std::string_view name) {
  // A string_view need not end in a zero byte, which the C call needs.
  const std::string page_name(name);
  GtkWidget* child = gtk_stack_get_child_by_name(page->install_labels, page_name.c_str());
  if (!child) {
    std::fprintf(stderr, "the install button has no caption named %s\n", page_name.c_str());
    std::abort();
  }
  gtk_stack_set_visible_child(page->install_labels, child);
  const std::string caption = caption_of(child);
  // The button's child is a stack and not a label, so its name for assistive technology is set by
  // hand on every caption change.
  gtk_accessible_update_property(GTK_ACCESSIBLE(page->install_button),
                                 GTK_ACCESSIBLE_PROPERTY_LABEL, caption.c_str(), -1);
}

std::string read_install_button_text(OnboardingComponents* page) {
  return caption_of(gtk_stack_get_visible_child(page->install_labels));
}

std::string read_install_button_description(OnboardingComponents* page) {
  return page->p->description;
}

void set_install_button_description(OnboardingComponents* page, std::string_view text) {
  page->p->description = text;
  vesk::set_accessible_description(GTK_WIDGET(page->install_button),
                                   text.empty() ? std::nullopt
                                                : std::optional<std::string_view>(text));
}
