// The widgets that show languages: labels that render each native name in
// its own script, the languages popover and the button that opens it, and
// the "Recommended" pill. Main thread only.
#pragma once

#include "plans/model_family.hpp"
#include "backends/language_texts.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Sets the label's text (as plain text) and gives it a new attribute list
// with a Pango language over each span whose name is in a non-Latin script,
// so that the fonts of that script render it.
void set_label_language_text(GtkLabel* label, const LanguageText& text);

// A new popover (floating) listing every language of `list` in up to three
// columns under the count heading, the user's language first and
// highlighted.
GtkPopover* build_language_popover(const LanguageList& list);

// Gives the user's language code when the popover opens; none while the
// languages are not known (or their owner is gone).
using LanguageCodeSource = std::function<std::optional<std::string>()>;

// Makes the button build the family's language popover afresh each time it
// is about to open, for the code `code` gives then, replacing the previous
// popover. The button owns `code` and drops it with itself.
void attach_language_popover(GtkMenuButton* button, ModelFamily family, LanguageCodeSource code);

// A new flat, circular menu button (floating) with the information icon
// ("info-outline-symbolic", falling back to "dialog-information-symbolic"),
// the accessible description "Languages" and the family's popover attached
// as above. The tooltip is set apart (set_language_tooltip).
GtkMenuButton* build_language_button(ModelFamily family, LanguageCodeSource code);

// The language button's tooltip (markup) and accessible label become the
// summary of the family's languages for the user's language `code`: the
// preview names, each non-Latin one in a span of its own language, and
// "+{count}" for the rest; its description stays "Languages".
void set_language_tooltip(GtkWidget* widget, ModelFamily family,
                          std::optional<std::string_view> code);

// A new label (floating) reading "Recommended", centred vertically, with the
// style class "recommended-pill".
GtkLabel* build_recommended_pill();

// Gives a language button (build_language_button) its accessible
// description, "Languages". GTK 4.8 makes a widget's tooltip its accessible
// description, so set_language_tooltip gives it back after each new tooltip.
void describe_language_button(GtkWidget* button);

} // namespace vesk
