// OnboardingShortcut: the template-built shortcut step and its capture
// picture, which follows the light or dark style.
#include "ui/onboarding_shortcut.hpp"

#include "platform-core/signal_connect.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

namespace {
// Builds the shortcut page from its template and keeps its capture picture in step with the light
// or dark style. Instance init fills the child pointers and makes Private; constructed, which
// GObject runs after it, shows the first picture and connects to the style manager; dispose undoes
// that connection before the template's children go. Private joins these steps: it holds the
// manager and the handler id needed to disconnect, and the path of the picture shown. The getters
// hand the page's widgets out as new references, except for the capture widgets, which are
// borrowed pointers.
struct Private {
  vesk::Ref<AdwStyleManager> style_manager; // held while its handler is connected
  // Meaningful only while style_manager is set; GObject never gives out 0 as a handler id.
  gulong dark_handler = 0;
  // GtkPicture keeps no resource path; the one shown is noted here.
  const char* shown_resource = nullptr;
};
} // namespace

struct _OnboardingShortcut {
  AdwBin parent_instance;
  BalancedLabel* description; // template children
  CommandBox* command;
  GtkBox* shortcut_box;
  GtkButton* shortcut_button;
  GtkStack* shortcut_stack;
  BalancedLabel* typing_note;
  BalancedLabel* relogin_note;
  GtkLabel* capture_field;
  GtkPicture* capture_illustration;
  GtkStack* capture_room;
  GtkLabel* capture_refusal;
  GtkButton* capture_cancel;
  Private* p;
};

G_DEFINE_FINAL_TYPE(OnboardingShortcut, onboarding_shortcut, ADW_TYPE_BIN)

namespace {

// Both the first showing and later style changes come through here, so the noted path matches the
// picture. The path can be kept as a bare pointer since both candidates are string literals, which
// last as long as the program. With dark true, for example, it is the one ending in
// enter-shortcut-dark.svg.
void show_capture_picture(OnboardingShortcut* page, bool dark) {
  const char* resource = dark ? enter_shortcut_dark_picture : enter_shortcut_picture;
  gtk_picture_set_resource(page->capture_illustration, resource);
  page->p->shown_resource = resource;
}

void onboarding_shortcut_constructed(GObject* object) {
  G_OBJECT_CLASS(onboarding_shortcut_parent_class)->constructed(object);
  OnboardingShortcut* page = VESK_ONBOARDING_SHORTCUT(object);
  AdwStyleManager* manager = adw_style_manager_get_default();
  // notify::dark tells only of changes, so the current style has to be applied once by hand.
  show_capture_picture(page, adw_style_manager_get_dark(manager));
  // adw_style_manager_get_default returns a borrowed pointer; the reference taken here keeps the
  // manager valid for the disconnection in dispose.
  page->p->style_manager = vesk::retain(manager);
  // Holds the page weakly: a style change between its dispose and the
  // disconnection changes nothing.
  page->p->dark_handler =
      vesk::connect_weak(manager, "notify::dark", vesk::WeakRef<OnboardingShortcut>(page),
                         [](OnboardingShortcut* alive, AdwStyleManager* style, GParamSpec*) {
                           show_capture_picture(alive, adw_style_manager_get_dark(style));
                         });
}

void onboarding_shortcut_dispose(GObject* object) {
  OnboardingShortcut* page = VESK_ONBOARDING_SHORTCUT(object);
  // Dispose can run more than once; the emptied reference makes a later run skip the
  // disconnection, which would otherwise name a handler that is gone.
  if (page->p->style_manager) {
    // Comes before the template is disposed, since the handler's callback writes to
    // capture_illustration, and that pointer is null afterwards.
    g_signal_handler_disconnect(page->p->style_manager, page->p->dark_handler);
    page->p->style_manager.reset();
  }
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_ONBOARDING_SHORTCUT);
  G_OBJECT_CLASS(onboarding_shortcut_parent_class)->dispose(object);
}

// Private has to outlast dispose, which reads it on every run, a repeated one included.
void onboarding_shortcut_finalize(GObject* object) {
  delete VESK_ONBOARDING_SHORTCUT(object)->p;
  G_OBJECT_CLASS(onboarding_shortcut_parent_class)->finalize(object);
}

} // namespace

static void onboarding_shortcut_class_init(OnboardingShortcutClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->constructed = onboarding_shortcut_constructed;
  object_class->dispose = onboarding_shortcut_dispose;
  object_class->finalize = onboarding_shortcut_finalize;
  g_type_ensure(balanced_label_type());
  g_type_ensure(VESK_TYPE_COMMAND_BOX);
  gtk_widget_class_set_template_from_resource(
      widget_class, "/com/halvaren/Vesk/Config/ui/onboarding-shortcut.ui");
  // Each binding pairs the template object's id with the struct field of the same name, so
  // renaming one means renaming the other.
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, description);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, command);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, shortcut_box);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, shortcut_button);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, shortcut_stack);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, typing_note);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, relogin_note);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, capture_field);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, capture_illustration);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, capture_room);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, capture_refusal);
  gtk_widget_class_bind_template_child(widget_class, OnboardingShortcut, capture_cancel);
}

static void onboarding_shortcut_init(OnboardingShortcut* page) {
  gtk_widget_init_template(GTK_WIDGET(page));
  // Needed before init returns, because constructed stores the picture's path and the handler in
  // it.
  page->p = new Private();
  vesk::require_template_child(page, page->description, VESK_TYPE_BALANCED_LABEL, "description");
  vesk::require_template_child(page, page->command, VESK_TYPE_COMMAND_BOX, "command");
  vesk::require_template_child(page, page->shortcut_box, GTK_TYPE_BOX, "shortcut_box");
  vesk::require_template_child(page, page->shortcut_button, GTK_TYPE_BUTTON, "shortcut_button");
  vesk::require_template_child(page, page->shortcut_stack, GTK_TYPE_STACK, "shortcut_stack");
  vesk::require_template_child(page, page->typing_note, VESK_TYPE_BALANCED_LABEL, "typing_note");
  vesk::require_template_child(page, page->relogin_note, VESK_TYPE_BALANCED_LABEL, "relogin_note");
  vesk::require_template_child(page, page->capture_field, GTK_TYPE_LABEL, "capture_field");
  vesk::require_template_child(page, page->capture_illustration, GTK_TYPE_PICTURE,
                               "capture_illustration");
  vesk::require_template_child(page, page->capture_room, GTK_TYPE_STACK, "capture_room");
  vesk::require_template_child(page, page->capture_refusal, GTK_TYPE_LABEL, "capture_refusal");
  vesk::require_template_child(page, page->capture_cancel, GTK_TYPE_BUTTON, "capture_cancel");
  vesk::keep_words_whole_under(GTK_WIDGET(page));
}

OnboardingShortcut* onboarding_shortcut_new() {
  vesk::ensure_ui_resources();
  return VESK_ONBOARDING_SHORTCUT(g_object_new(VESK_TYPE_ONBOARDING_SHORTCUT, nullptr));
}

vesk::Ref<GtkLabel> get_shortcut_step_description(OnboardingShortcut* page) {
  return vesk::retain(balanced_label_get_inner(page->description));
}

vesk::Ref<CommandBox> get_shortcut_step_command(OnboardingShortcut* page) {
  return vesk::retain(page->command);
}

vesk::Ref<GtkBox> get_shortcut_step_box(OnboardingShortcut* page) {
  return vesk::retain(page->shortcut_box);
}

vesk::Ref<GtkButton> get_shortcut_step_button(OnboardingShortcut* page) {
  return vesk::retain(page->shortcut_button);
}

vesk::Ref<BalancedLabel> get_shortcut_typing_note(OnboardingShortcut* page) {
  return vesk::retain(page->typing_note);
}

vesk::Ref<BalancedLabel> get_shortcut_relogin_note(OnboardingShortcut* page) {
  return vesk::retain(page->relogin_note);
}

vesk::Ref<GtkPicture> get_shortcut_capture_illustration(OnboardingShortcut* page) {
  return vesk::retain(page->capture_illustration);
}

// constructed sets the path before g_object_new returns, so the empty string is only a guard for a
// page still under construction.
std::string get_shortcut_capture_picture_resource(OnboardingShortcut* page) {
  const char* resource = page->p->shown_resource;
  return resource ? resource : "";
}

vesk::ShortcutCaptureWidgets get_shortcut_capture_widgets(OnboardingShortcut* page) {
  // Filled by position. Two of the five are stacks and two are labels, so their types do not tell
  // them apart and the order here has to follow the struct's fields.
  return {page->shortcut_stack, page->capture_field, page->capture_cancel, page->capture_room,
          page->capture_refusal};
}
