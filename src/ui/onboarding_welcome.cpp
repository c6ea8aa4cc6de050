// OnboardingWelcome: the template-built welcome step.
#include "ui/onboarding_welcome.hpp"

#include "ui/balanced_label.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

// Builds the wizard's static first page from its template; with no bound children and no state of
// its own, it needs no finalize, only a dispose that releases the template's widgets.
struct _OnboardingWelcome {
  AdwBin parent_instance;
};

G_DEFINE_FINAL_TYPE(OnboardingWelcome, onboarding_welcome, ADW_TYPE_BIN)

namespace {

void onboarding_welcome_dispose(GObject* object) {
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_ONBOARDING_WELCOME);
  G_OBJECT_CLASS(onboarding_welcome_parent_class)->dispose(object);
}

} // namespace

static void onboarding_welcome_class_init(OnboardingWelcomeClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = onboarding_welcome_dispose;
  // Registers the label's class so that GtkBuilder can find it by name.
  g_type_ensure(balanced_label_type());
  gtk_widget_class_set_template_from_resource(GTK_WIDGET_CLASS(klass),
                                              "/com/halvaren/Vesk/Config/ui/onboarding-welcome.ui");
}

static void onboarding_welcome_init(OnboardingWelcome* page) {
  gtk_widget_init_template(GTK_WIDGET(page));
  vesk::keep_words_whole_under(GTK_WIDGET(page));
}

OnboardingWelcome* onboarding_welcome_new() {
  // class_init reads the template from these resources when the first page is made.
  vesk::ensure_ui_resources();
  return VESK_ONBOARDING_WELCOME(g_object_new(VESK_TYPE_ONBOARDING_WELCOME, nullptr));
}
