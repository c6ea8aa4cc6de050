// The shortcut step's layout check.
#include "probes/template_layout.hpp"

#include "ui/shortcut_controller.hpp"

#include <adwaita.h>

namespace vesk {
namespace {

// Measures the shortcut step with and without key caps, and finds where a label's text would wrap.
// The step's check fills and empties one box in turn and compares the natural heights before and
// after, so its two measurements depend on their order. The wrapping helper works on layouts of
// its own and leaves the label as it was.
constexpr int measuring_width = 540;

int natural_height(GtkWidget* widget, int width) {
  int minimum = 0;
  int natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
  return natural;
}

std::string strip_trailing_space(std::string text) {
  while (!text.empty() && g_ascii_isspace(text.back()))
    text.pop_back();
  return text;
}

} // namespace

std::pair<int, int> measure_shortcut_step_height(GtkBox* shortcut_box, GtkWidget* key_row,
                                                 GtkWidget* column,
                                                 const std::optional<std::string>& chord) {
  // Removing a child makes its next sibling the first, so the loop ends once the box is empty.
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(shortcut_box)))
    gtk_box_remove(shortcut_box, child);
  if (chord)
    append_keycaps(shortcut_box, *chord, false);
  // GTK gives a hidden widget no room at all, while an empty but visible box could still cost its
  // parent the spacing around it.
  gtk_widget_set_visible(GTK_WIDGET(shortcut_box), chord.has_value());
  return {natural_height(key_row, measuring_width), natural_height(column, measuring_width)};
}

std::optional<std::string> check_onboarding_shortcut_layout(OnboardingShortcut* page) {
  Ref<GtkBox> box = get_shortcut_step_box(page);
  GtkWidget* key_row = gtk_widget_get_parent(GTK_WIDGET(box.get()));
  if (!key_row)
    return std::string("the key caps sit in nothing");
  GtkWidget* column = GTK_WIDGET(box.get());
  // Climbs until the parent is the clamp, so `column` ends as the clamp's direct child, or as null
  // when the root is reached first.
  while (column && !(gtk_widget_get_parent(column) && ADW_IS_CLAMP(gtk_widget_get_parent(column))))
    column = gtk_widget_get_parent(column);
  if (!column)
    return std::string("the key caps sit in no clamped column");

  // Set once, before both measurements, so a change of wording cannot account for a difference
  // between them.
  Ref<GtkLabel> description = get_shortcut_step_description(page);
  gtk_label_set_text(description,
                     format_shortcut_description(ShortcutStatus::bound("<Super>j")).c_str());
  const auto [bound_row, bound_column] =
      measure_shortcut_step_height(box, key_row, column, std::string("<Super>j"));
  // Has to be read while the caps are still in the box, since the next call empties and hides it.
  // The width -1 means unconstrained.
  const int caps = natural_height(GTK_WIDGET(box.get()), -1);
  const auto [unbound_row, unbound_column] =
      measure_shortcut_step_height(box, key_row, column, std::nullopt);
  // With caps 30 px high and an unbound row of 40 px, the bound row must reach at least 70 px;
  // more is accepted.
  if (bound_row - unbound_row < caps)
    return "the key and button are " + std::to_string(unbound_row) + " px high unbound and " +
           std::to_string(bound_row) + " px bound, with " + std::to_string(caps) +
           " px of key caps";
  if (unbound_column != bound_column)
    return "the shortcut step's column is " + std::to_string(unbound_column) +
           " px high unbound and " + std::to_string(bound_column) +
           " px bound, so the page re-centres";
  return std::nullopt;
}

std::string layout_line_text(PangoLayout* layout, int line) {
  PangoLayoutLine* laid = pango_layout_get_line_readonly(layout, line);
  const char* text = pango_layout_get_text(layout);
  if (!laid || !text)
    return {};
  // Pango counts both values in bytes, so the slice fits the UTF-8 text.
  return std::string(text + laid->start_index, static_cast<std::size_t>(laid->length));
}

std::string first_wrapped_line(GtkLabel* label, std::string_view prefix) {
  Ref<PangoLayout> shown =
      adopt(gtk_widget_create_pango_layout(GTK_WIDGET(label), gtk_label_get_text(label)));
  pango_layout_set_attributes(shown, gtk_label_get_attributes(label));
  pango_layout_set_wrap(shown, PANGO_WRAP_WORD_CHAR);
  const std::string prefix_text(prefix);
  Ref<PangoLayout> measured =
      adopt(gtk_widget_create_pango_layout(GTK_WIDGET(label), prefix_text.c_str()));
  int prefix_width = 0;
  pango_layout_get_size(measured, &prefix_width, nullptr);
  // Layout sizes are in Pango units, and PANGO_SCALE of them make one pixel.
  pango_layout_set_width(shown, prefix_width + PANGO_SCALE);
  return strip_trailing_space(layout_line_text(shown, 0));
}

} // namespace vesk
