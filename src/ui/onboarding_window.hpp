// OnboardingWindow: the set-up wizard's window, with the steps' navigation
// view, the toast overlay over it and the forward button (Next, Done).
#pragma once

#include "ui/toast_overlay.hpp"
#include "platform-core/glib_ptr.hpp"
#include "ui/navigation_view.hpp"

#include <adwaita.h>

#include <memory>

namespace vesk {
class SetupWizard;
}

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

// The wizard whose window this is. The window owns it until it gives it up:
// the wizard holds the window too, so its close request (or its unrealize,
// for a window destroyed without one) gives it up; the window's dispose
// drops what is left. Main thread.
void onboarding_window_own_wizard(OnboardingWindow* window,
                                  std::shared_ptr<vesk::SetupWizard> wizard);
// The wizard it owned, once; none afterwards.
std::shared_ptr<vesk::SetupWizard> onboarding_window_give_up_wizard(OnboardingWindow* window);
