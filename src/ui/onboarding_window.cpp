// OnboardingWindow: the template-built wizard window.
#include "ui/onboarding_window.hpp"

#include "ui/toolbar_view.hpp"
#include "ui/ui_helpers.hpp"

#include <utility>

namespace {
struct Private {
  std::shared_ptr<vesk::OnboardingFlow> flow; // until the window closes
};

// Tells the flow once and drops it. Moved out first: what the flow does may
// close the window again, and its destructor may reach the window.
void let_go_of_flow(Private& p) {
  if (std::shared_ptr<vesk::OnboardingFlow> flow = std::move(p.flow)) {
    flow->window_closing();
    flow->window_gone();
  }
}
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

gboolean onboarding_window_close_request(GtkWindow* window) {
  let_go_of_flow(*VESK_ONBOARDING_WINDOW(window)->p);
  return GTK_WINDOW_CLASS(onboarding_window_parent_class)->close_request(window);
}

// gtk_window_destroy unrealizes the window but disposes it only with its
// last reference, which someone else may hold.
void onboarding_window_unrealize(GtkWidget* widget) {
  let_go_of_flow(*VESK_ONBOARDING_WINDOW(widget)->p);
  GTK_WIDGET_CLASS(onboarding_window_parent_class)->unrealize(widget);
}

void onboarding_window_dispose(GObject* object) {
  let_go_of_flow(*VESK_ONBOARDING_WINDOW(object)->p);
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
  widget_class->unrealize = onboarding_window_unrealize;
  GTK_WINDOW_CLASS(klass)->close_request = onboarding_window_close_request;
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
  vesk::require_template_child(window, window->overlay, VESK_TYPE_TOAST_OVERLAY, "overlay");
  vesk::require_template_child(window, window->navigation, VESK_TYPE_NAVIGATION_VIEW, "navigation");
  vesk::require_template_child(window, window->forward_button, GTK_TYPE_BUTTON, "forward_button");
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

void onboarding_window_own_flow(OnboardingWindow* window,
                                std::shared_ptr<vesk::OnboardingFlow> flow) {
  window->p->flow = std::move(flow);
}
