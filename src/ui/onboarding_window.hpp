// OnboardingWindow: the set-up wizard's window, with the steps' navigation
// view, the toast overlay over it and the forward button (Next, Done).
#pragma once

#include "ui/toast_overlay.hpp"
#include "platform-core/glib_ptr.hpp"
#include "ui/navigation_view.hpp"

#include <adwaita.h>

#include <memory>

namespace vesk {
// The flow a window owns until the window closes: on its close request, or
// once it is unrealized or disposed without one (a window destroyed
// directly). The flow holds the window borrowed, never strongly, so the
// window's end is never held up by its flow. Main thread.
class OnboardingFlow {
public:
  virtual ~OnboardingFlow() = default;
  // The window is closing: the flow ends its own waits. Called once.
  virtual void window_closing() = 0;
  // Right after: the flow cancels its tasks and timers and must not reach
  // the window any more; the window then drops its reference.
  virtual void window_gone() = 0;
};
} // namespace vesk

G_BEGIN_DECLS

#define VESK_TYPE_ONBOARDING_WINDOW (onboarding_window_get_type())
G_DECLARE_FINAL_TYPE(OnboardingWindow, onboarding_window, VESK, ONBOARDING_WINDOW,
                     AdwApplicationWindow)

G_END_DECLS

// A new window of `application` (may be null), 800 × 600, titled
// "Dictation", with an empty navigation view and an insensitive "Next".
// Registers the resource bundle and the classes its template names first.
// GTK owns the toplevel; the caller presents it. Main thread.
OnboardingWindow* onboarding_window_new(GtkApplication* application);

// The template children, each as a new reference.
vesk::Ref<VeskToastOverlay> get_onboarding_overlay(OnboardingWindow* window);
vesk::Ref<NavigationView> get_onboarding_navigation(OnboardingWindow* window);
vesk::Ref<GtkButton> get_onboarding_forward_button(OnboardingWindow* window);

// Gives the window its flow, which it owns until it closes. Main thread.
void onboarding_window_own_flow(OnboardingWindow* window,
                                std::shared_ptr<vesk::OnboardingFlow> flow);
