// VeskPage: the template-built General tab page and its children.
#include "ui/vesk_page.hpp"

#include "ui/command_box.hpp"
#include "ui/row_layout.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace {
// Wraps a composite widget whose children come from a UI resource. The class setup binds fields to
// template ids, and instance setup fills them, stops the program if one is missing or of the wrong
// type, and then adjusts the layout. Callers reach the children through accessors that hand out
// references, and leave their own objects with the page through vesk_page_keep. Those objects are
// released at the start of dispose, before the template's children go, while the private data
// itself stays until finalize.
struct Private {
  // What the page's builder left for it to own (its rows and their task
  // scopes): dropped in dispose, while the page's widgets still stand.
  std::vector<std::shared_ptr<void>> kept;
};
} // namespace

// GObject allocates this struct zero-filled and runs no C++ constructors for it, so members with
// constructors belong in Private, not here.
struct _VeskPage {
  NavigationPage parent_instance;
  // Template children, borrowed.
  AdwPreferencesPage* preferences_page;
  AdwPreferencesGroup* typing_group;
  AdwActionRow* typing_row;
  AdwPreferencesGroup* shortcut_group;
  AdwActionRow* shortcut_row;
  GtkBox* shortcut_keys;
  GtkButton* shortcut_button;
  GtkStack* shortcut_stack;
  CommandBox* shortcut_command;
  GtkLabel* capture_field;
  GtkButton* capture_cancel;
  AdwPreferencesGroup* settings_group;
  AdwPreferencesGroup* model_group;
  GtkButton* install_button;
  GtkLabel* install_hint;
  // Owned: made in vesk_page_init and deleted in vesk_page_finalize.
  Private* p;
};

G_DEFINE_FINAL_TYPE(VeskPage, vesk_page, VESK_TYPE_NAVIGATION_PAGE)

namespace {

void vesk_page_dispose(GObject* object) {
  // Newest first, as a scope would let go of them.
  std::vector<std::shared_ptr<void>>& kept = VESK_VESK_PAGE(object)->p->kept;
  // Pops one at a time to fix the order: with A, B and C kept, C goes first and A last. Only the
  // page's share is dropped, so an object that is also held elsewhere lives on. A repeated dispose
  // finds the vector empty.
  while (!kept.empty())
    kept.pop_back();
  // Takes the template children down and sets their bound fields to null. It must come after the
  // loop, as the kept objects may still use those widgets while they are destroyed.
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_VESK_PAGE);
  G_OBJECT_CLASS(vesk_page_parent_class)->dispose(object);
}

// The private data is deleted here and not in dispose, because dispose reads it and can run more
// than once.
void vesk_page_finalize(GObject* object) {
  delete VESK_VESK_PAGE(object)->p;
  G_OBJECT_CLASS(vesk_page_parent_class)->finalize(object);
}

} // namespace

static void vesk_page_class_init(VeskPageClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  G_OBJECT_CLASS(klass)->dispose = vesk_page_dispose;
  G_OBJECT_CLASS(klass)->finalize = vesk_page_finalize;
  // GtkBuilder finds classes by their registered name, so CommandBox must be registered before the
  // first template that contains one is built.
  g_type_ensure(VESK_TYPE_COMMAND_BOX);
  // The resource has to be registered by the time the class is initialized, which the first
  // g_object_new of this type triggers. vesk_page_new sees to that order.
  gtk_widget_class_set_template_from_resource(widget_class,
                                              "/com/halvaren/Vesk/Config/ui/vesk-page.ui");
  // The macro uses one name for both the struct field and the template id, so renaming either side
  // means renaming the other. A new child needs three entries: the field, a binding here and a
  // check in vesk_page_init.
  gtk_widget_class_bind_template_child(widget_class, VeskPage, preferences_page);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, typing_group);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, typing_row);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_group);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_row);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_keys);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_button);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_stack);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, shortcut_command);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, capture_field);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, capture_cancel);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, settings_group);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, model_group);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, install_button);
  gtk_widget_class_bind_template_child(widget_class, VeskPage, install_hint);
}

static void vesk_page_init(VeskPage* page) {
  // Fills the bound fields, which are null until now, so the checks and layout calls below have to
  // follow it.
  gtk_widget_init_template(GTK_WIDGET(page));
  page->p = new Private();
  // The binding alone does not stop on a missing child, so each bound field is checked once here
  // and the rest of the code can use it without a null test. If typing_row were missing, for
  // example, the program would end with "the VeskPage template has no AdwActionRow named
  // typing_row".
  vesk::require_template_child(page, page->preferences_page, ADW_TYPE_PREFERENCES_PAGE,
                               "preferences_page");
  vesk::require_template_child(page, page->typing_group, ADW_TYPE_PREFERENCES_GROUP,
                               "typing_group");
  vesk::require_template_child(page, page->typing_row, ADW_TYPE_ACTION_ROW, "typing_row");
  vesk::require_template_child(page, page->shortcut_group, ADW_TYPE_PREFERENCES_GROUP,
                               "shortcut_group");
  vesk::require_template_child(page, page->shortcut_row, ADW_TYPE_ACTION_ROW, "shortcut_row");
  vesk::require_template_child(page, page->shortcut_keys, GTK_TYPE_BOX, "shortcut_keys");
  vesk::require_template_child(page, page->shortcut_button, GTK_TYPE_BUTTON, "shortcut_button");
  vesk::require_template_child(page, page->shortcut_stack, GTK_TYPE_STACK, "shortcut_stack");
  // Checks for the CommandBox type registered in the class setup, not merely for some widget with
  // that id.
  vesk::require_template_child(page, page->shortcut_command, VESK_TYPE_COMMAND_BOX,
                               "shortcut_command");
  vesk::require_template_child(page, page->capture_field, GTK_TYPE_LABEL, "capture_field");
  vesk::require_template_child(page, page->capture_cancel, GTK_TYPE_BUTTON, "capture_cancel");
  vesk::require_template_child(page, page->settings_group, ADW_TYPE_PREFERENCES_GROUP,
                               "settings_group");
  vesk::require_template_child(page, page->model_group, ADW_TYPE_PREFERENCES_GROUP, "model_group");
  vesk::require_template_child(page, page->install_button, GTK_TYPE_BUTTON, "install_button");
  vesk::require_template_child(page, page->install_hint, GTK_TYPE_LABEL, "install_hint");
  // A refused chord's text below a narrow row's capture controls takes the
  // row's width, not a column beside them.
  vesk::fit_row_to_width(page->shortcut_row);
  // Runs after the checks, so preferences_page is known to be a real widget here.
  vesk::keep_words_whole_under(GTK_WIDGET(page->preferences_page));
}

VeskPage* vesk_page_new() {
  // Has to come before g_object_new: the first page made initializes the class, which loads the
  // template from the bundle.
  vesk::ensure_ui_resources();
  return VESK_VESK_PAGE(g_object_new(VESK_TYPE_VESK_PAGE, nullptr));
}

// A shared_ptr<void> still runs the deleter of the object it was made from, so owners of different
// types can share one list. An owner should not hold a strong reference to the page: dropping the
// last outside reference would then not start the dispose that releases the owner.
void vesk_page_keep(VeskPage* page, std::shared_ptr<void> owner) {
  page->p->kept.push_back(std::move(owner));
}

// This and the accessors below read fields that dispose sets to null, so children are to be
// fetched while the page stands. A reference taken earlier keeps the widget object alive, but does
// not keep it inside the page.
vesk::Ref<AdwPreferencesPage> vesk_page_preferences_page(VeskPage* page) {
  return vesk::retain(page->preferences_page);
}

vesk::Ref<AdwPreferencesGroup> vesk_page_typing_group(VeskPage* page) {
  return vesk::retain(page->typing_group);
}

vesk::Ref<AdwActionRow> vesk_page_typing_row(VeskPage* page) {
  return vesk::retain(page->typing_row);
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

vesk::Ref<CommandBox> vesk_page_shortcut_command(VeskPage* page) {
  return vesk::retain(page->shortcut_command);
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

// The values follow the member order of VeskPageCaptureWidgets: stack, field, cancel. Reordering
// that struct means reordering them here.
VeskPageCaptureWidgets vesk_page_capture_widgets(VeskPage* page) {
  return {vesk::retain(page->shortcut_stack), vesk::retain(page->capture_field),
          vesk::retain(page->capture_cancel)};
}
