// OnboardingShortcut: the set-up wizard's last step, with the command to
// bind by hand, the shortcut's key caps and button, the re-login note and
// the in-place capture page.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "ui/balanced_label.hpp"
#include "ui/command_box.hpp"
#include "ui/shortcut_controller.hpp"

#include <adwaita.h>

#include <string>

G_BEGIN_DECLS

#define VESK_TYPE_ONBOARDING_SHORTCUT (onboarding_shortcut_get_type())
G_DECLARE_FINAL_TYPE(OnboardingShortcut, onboarding_shortcut, VESK, ONBOARDING_SHORTCUT, AdwBin)

G_END_DECLS

// The capture page's pictures, for the light and the dark style.
inline constexpr const char* enter_shortcut_picture =
    "/com/halvaren/Vesk/Config/ui/enter-shortcut.svg";
inline constexpr const char* enter_shortcut_dark_picture =
    "/com/halvaren/Vesk/Config/ui/enter-shortcut-dark.svg";

// A new page (floating) with an empty description and an insensitive "Set
// up shortcut". Its capture picture follows the default style manager's
// dark style for as long as the page lives. Main thread.
OnboardingShortcut* onboarding_shortcut_new();

// The GtkLabel inside the description (not the BalancedLabel), new reference.
vesk::Ref<GtkLabel> get_shortcut_step_description(OnboardingShortcut* page);
// The template children, each as a new reference: the command to bind by
// hand (hidden unless the desktop has no shortcut service), the key caps'
// box, the button, the note that dictation cannot type yet (hidden unless
// the input method cannot be set up here), the re-login note and the
// capture picture.
vesk::Ref<CommandBox> get_shortcut_step_command(OnboardingShortcut* page);
vesk::Ref<GtkBox> get_shortcut_step_box(OnboardingShortcut* page);
vesk::Ref<GtkButton> get_shortcut_step_button(OnboardingShortcut* page);
vesk::Ref<BalancedLabel> get_shortcut_typing_note(OnboardingShortcut* page);
vesk::Ref<BalancedLabel> get_shortcut_relogin_note(OnboardingShortcut* page);
vesk::Ref<GtkPicture> get_shortcut_capture_illustration(OnboardingShortcut* page);
// The resource the capture picture shows (one of the two above).
std::string get_shortcut_capture_picture_resource(OnboardingShortcut* page);

// The widgets the shortcut controller drives while capturing: the stack,
// the prompt, Cancel, the room and the refusal label (borrowed from the page).
vesk::ShortcutCaptureWidgets get_shortcut_capture_widgets(OnboardingShortcut* page);
