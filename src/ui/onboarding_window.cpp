// OnboardingWindow: the template-built wizard window.
#include "ui/onboarding_window.hpp"

#include "ui/toolbar_view.hpp"
#include "ui/ui_helpers.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {
struct Private {
  std::shared_ptr<vesk::SetupWizard> wizard; // until given up
};
} // namespace

struct _OnboardingWindow {
  AdwApplicationWindow parent_instance;
  VeskToastOverlay* overlay;  // template child
  NavigationView* navigation; // template child; the wizard adds the pages
  GtkButton* forward_button;  // template child
  Private* p;
};

G_DEFINE_FINAL_TYPE(OnboardingWindow, onboarding_window, ADW_TYPE_APPLICATION_WINDOW)

namespace {

void onboarding_window_dispose(GObject* object) {
  // Moved out first: the wizard's destructor may reach the window.
  std::shared_ptr<vesk::SetupWizard> wizard = std::move(VESK_ONBOARDING_WINDOW(object)->p->wizard);
  wizard.reset();
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_ONBOARDING_WINDOW);
  G_OBJECT_CLASS(onboarding_window_parent_class)->dispose(object);
}

void onboarding_window_finalize(GObject* object) {
  delete VESK_ONBOARDING_WINDOW(object)->p;
  G_OBJECT_CLASS(onboarding_window_parent_class)->finalize(object);
}

} // namespace

static void onboarding_window_class_init(OnboardingWindowClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  G_OBJECT_CLASS(klass)->dispose = onboarding_window_dispose;
  G_OBJECT_CLASS(klass)->finalize = onboarding_window_finalize;
  // The template names our own substitutes; a static program has no symbol
  // table for GtkBuilder to find their types by name.
  g_type_ensure(VESK_TYPE_TOOLBAR_VIEW);
  g_type_ensure(VESK_TYPE_NAVIGATION_VIEW);
  g_type_ensure(VESK_TYPE_TOAST_OVERLAY);
  gtk_widget_class_set_template_from_resource(widget_class,
                                              "/com/halvaren/Vesk/Config/ui/onboarding-window.ui");
  gtk_widget_class_bind_template_child(widget_class, OnboardingWindow, overlay);
  gtk_widget_class_bind_template_child(widget_class, OnboardingWindow, navigation);
  gtk_widget_class_bind_template_child(widget_class, OnboardingWindow, forward_button);
}

static void onboarding_window_init(OnboardingWindow* window) {
  gtk_widget_init_template(GTK_WIDGET(window));
  window->p = new Private();
  if (!VESK_IS_TOAST_OVERLAY(window->overlay) || !VESK_IS_NAVIGATION_VIEW(window->navigation) ||
      !GTK_IS_BUTTON(window->forward_button)) {
    std::fputs("the OnboardingWindow template lacks overlay, navigation or forward_button\n",
               stderr);
    std::abort();
  }
}

OnboardingWindow* onboarding_window_new(GtkApplication* application) {
  vesk::ensure_ui_resources();
  return VESK_ONBOARDING_WINDOW(
      g_object_new(VESK_TYPE_ONBOARDING_WINDOW, "application", application, nullptr));
}

vesk::Ref<VeskToastOverlay> get_onboarding_overlay(OnboardingWindow* window) {
  return vesk::retain(window->overlay);
}

vesk::Ref<NavigationView> get_onboarding_navigation(OnboardingWindow* window) {
  return vesk::retain(window->navigation);
}

vesk::Ref<GtkButton> get_onboarding_forward_button(OnboardingWindow* window) {
  return vesk::retain(window->forward_button);
}

void onboarding_window_own_wizard(OnboardingWindow* window,
                                  std::shared_ptr<vesk::SetupWizard> wizard) {
  window->p->wizard = std::move(wizard);
}

std::shared_ptr<vesk::SetupWizard> onboarding_window_give_up_wizard(OnboardingWindow* window) {
  return std::exchange(window->p->wizard, nullptr);
}
