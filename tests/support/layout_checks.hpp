// What a window laid out as a phone's screen or a large text lays it out
// must not show: a widget past the window's right edge, a label cut off or
// shortened with an ellipsis, a line broken inside a word or at the hyphen
// of a hyphenated word, a number parted from its unit, a command broken
// elsewhere than at its own separators or scrolled out of sight. And the
// desktop's text scale, which the tests set as the desktop's settings do.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace vesk::test {

// GtkSettings' gtk-xft-dpi of a text scale of 1 (96 dpi, in 1024ths).
inline constexpr int dpi_at_scale_one = 96 * 1024;

// Sets the desktop's text scale (gtk-xft-dpi, as the narrow-layout tests
// set it) while it lives, and puts back the one before when it goes.
class TextScale {
public:
  explicit TextScale(double scale);
  ~TextScale();
  TextScale(const TextScale&) = delete;
  TextScale& operator=(const TextScale&) = delete;

private:
  int dpi_before_ = 0;
};

// Every fault of the mapped widgets in `window` (or a widget), each a line
// naming the widget and its text: a widget past the right edge, a label
// wider than its allocation or ellipsized, a label's or a text view's line
// starting inside a word, after the hyphen or slash inside a word, or
// between a number and its unit, and a command box whose lines start
// elsewhere than after a space or at a "." or "/" of the command, or which
// scrolls. Empty when the layout holds.
std::vector<std::string> layout_faults(GtkWidget* window);

// The lines of `label` as it shows them, in order (its layout's lines).
std::vector<std::string> shown_lines(GtkLabel* label);

// With VESK_SHOTS_DIR set: `widget` (a window) as "{name}-light.png" and
// "{name}-dark.png" there, for a person to look at; otherwise nothing.
void shoot_light_and_dark(GtkWidget* widget, const std::string& name);

// The name of one of the layouts the tests lay each window out in:
// "{width}-normal-text" or "{width}-large-text".
std::string layout_name(int width, double scale);

} // namespace vesk::test
