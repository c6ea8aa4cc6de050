// OnboardingWelcome: the set-up wizard's first step.
#pragma once

#include <adwaita.h>

G_BEGIN_DECLS

#define VESK_TYPE_ONBOARDING_WELCOME (onboarding_welcome_get_type())
G_DECLARE_FINAL_TYPE(OnboardingWelcome, onboarding_welcome, VESK, ONBOARDING_WELCOME, AdwBin)

G_END_DECLS

// A new page (floating, as widgets are): the application icon, "Set up
// Dictation" and the line on local dictation. Main thread.
OnboardingWelcome* onboarding_welcome_new();
