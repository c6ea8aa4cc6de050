// The template probe's layout checks: the shortcut step's key caps take
// room only while a chord is bound and its column keeps its height either
// way, so that the centred page does not jump; and where a label's text
// wraps.
#pragma once

#include "ui/onboarding_shortcut.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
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

// The text of one laid-out line of `layout`: the part of the layout's text
// that the line covers. Empty for a line the layout does not have.
std::string layout_line_text(PangoLayout* layout, int line);

// The first line of `label`'s displayed text (with its attributes) in the
// label's font, wrapped by words and characters at one pixel wider than
// `prefix`, trailing white space removed. A text that may break right after
// the end of `prefix` gives `prefix` back, less its trailing white space.
std::string first_wrapped_line(GtkLabel* label, std::string_view prefix);

} // namespace vesk
