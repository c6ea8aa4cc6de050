// The template probe's check of the shortcut step's layout: the key caps
// take room only while a chord is bound, and the step's column keeps its
// height either way, so that the centred page does not jump.
#pragma once

#include "ui/onboarding_shortcut.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

namespace vesk {

// Empties `shortcut_box`, fills it with the key caps of `chord` when one is
// given (and shows it exactly then), and measures the natural heights of
// `key_row` and `column` for a width of 540 px: (key row, column).
std::pair<int, int> measure_shortcut_step_height(GtkBox* shortcut_box, GtkWidget* key_row,
                                                 GtkWidget* column,
                                                 const std::optional<std::string>& chord);

// The check on a freshly built step: none when it holds, else the failure
// sentence ("the key caps sit in nothing", "the key caps sit in no clamped
// column", "the key and button are … px high unbound and … px bound, with …
// px of key caps", "the shortcut step's column is … px high unbound and …
// px bound, so the page re-centres").
std::optional<std::string> check_onboarding_shortcut_layout(OnboardingShortcut* page);

} // namespace vesk
