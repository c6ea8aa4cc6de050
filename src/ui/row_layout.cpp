// Action rows that put their suffixes under their text where the row is
// narrow.
#include "ui/row_layout.hpp"

#include "ui/whole_words.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace vesk {

namespace {

constexpr const char* fitted_key = "vesk-row-fitted";

// The gap between a row's parts: libadwaita 1.2's style sheet gives the
// row's header box this border-spacing, which only its own box layout
// reads.
constexpr int part_spacing = 6;

// The header box's children (the row's own child): what comes before the
// title box (the prefixes and the icon), the title box, the badges after it
// and the suffixes box last. Only those that take part in the layout, and
// the suffixes only while they have a width: an empty box takes no gap.
struct RowParts {
  std::vector<GtkWidget*> leading;
  GtkWidget* text = nullptr;
  std::vector<GtkWidget*> badges;
  GtkWidget* trailing = nullptr;
  GtkWidget* empty_trailing = nullptr; // shown, but with nothing in it
};

int part_size(GtkWidget* widget, GtkOrientation orientation, int for_size, bool natural) {
  int minimum = 0;
  int preferred = 0;
  gtk_widget_measure(widget, orientation, for_size, &minimum, &preferred, nullptr, nullptr);
  return natural ? preferred : minimum;
}

int part_natural_width(GtkWidget* widget) {
  return part_size(widget, GTK_ORIENTATION_HORIZONTAL, -1, true);
}

int part_height_at(GtkWidget* widget, int width) {
  return part_size(widget, GTK_ORIENTATION_VERTICAL, width, true);
}

RowParts row_parts(GtkWidget* header) {
  RowParts parts;
  for (GtkWidget* child = gtk_widget_get_first_child(header); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!parts.text && gtk_widget_has_css_class(child, "title")) {
      parts.text = child;
      continue;
    }
    if (!gtk_widget_should_layout(child))
      continue;
    if (!parts.text)
      parts.leading.push_back(child);
    else if (gtk_widget_has_css_class(child, "suffixes")) {
      (part_natural_width(child) > 0 ? parts.trailing : parts.empty_trailing) = child;
    } else
      parts.badges.push_back(child);
  }
  if (!parts.text) {
    std::fputs("an action row's header lacks its title box\n", stderr);
    std::abort();
  }
  return parts;
}

// The widths of a run of parts side by side, each at its natural width,
// with a gap after each (0 for none).
int run_width(const std::vector<GtkWidget*>& run) {
  int width = 0;
  for (GtkWidget* part : run)
    width += part_natural_width(part) + part_spacing;
  return width;
}

int run_height(const std::vector<GtkWidget*>& run) {
  int height = 0;
  for (GtkWidget* part : run)
    height = std::max(height, part_height_at(part, part_natural_width(part)));
  return height;
}

// Where the parts go in a header `width` wide: the badges beside the text
// or above the title, the suffixes beside the text or under it.
struct RowLayout {
  bool badges_above = false;
  bool suffixes_under = false;
  int leading_width = 0;  // the prefixes' and the icon's, with their gaps
  int text_width = 0;     // the title box's
  int badges_height = 0;  // the line of badges above the title, if there
  int top_height = 0;     // all but the suffixes under the text
  int trailing_width = 0; // the suffixes'
  int height = 0;
};

// The lines the text's labels (the title and the subtitle) take at `width`.
int text_lines(GtkWidget* text, int width) {
  int lines = 0;
  for (GtkWidget* child = gtk_widget_get_first_child(text); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!GTK_IS_LABEL(child) || !gtk_widget_should_layout(child))
      continue;
    PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(GTK_LABEL(child)));
    const int room = width - gtk_widget_get_margin_start(child) - gtk_widget_get_margin_end(child);
    pango_layout_set_width(layout, std::max(room, 1) * PANGO_SCALE);
    lines += pango_layout_get_line_count(layout);
    g_object_unref(layout);
  }
  return lines;
}

// One way of laying the row out, or none when the text would have to be
// narrower than its widest word, or would take more than a line more than
// with the row's whole width (unless `forced`: the last way left): a title
// squeezed into a column of a word or two beside the suffixes reads worse
// than a title over them.
std::optional<RowLayout> row_layout_of(const RowParts& parts, int width, bool badges_above,
                                       bool suffixes_under, bool forced) {
  RowLayout layout;
  layout.badges_above = badges_above && !parts.badges.empty();
  layout.suffixes_under = suffixes_under && parts.trailing;
  layout.leading_width = run_width(parts.leading);
  const int trailing = parts.trailing ? part_natural_width(parts.trailing) : 0;
  int text_width = width - layout.leading_width;
  if (!layout.badges_above)
    text_width -= run_width(parts.badges);
  if (parts.trailing && !layout.suffixes_under)
    text_width -= trailing + part_spacing;
  const int text_minimum = part_size(parts.text, GTK_ORIENTATION_HORIZONTAL, -1, false);
  if (!forced) {
    if (text_width < text_minimum)
      return std::nullopt;
    const int whole_width = width - layout.leading_width;
    if (text_width < whole_width &&
        text_lines(parts.text, text_width) > text_lines(parts.text, whole_width) + 1)
      return std::nullopt;
  }
  layout.text_width = std::max(text_width, text_minimum);
  const int badges_height = run_height(parts.badges);
  int text_top = 0;
  if (layout.badges_above) {
    layout.badges_height = badges_height;
    text_top = badges_height + part_spacing;
  }
  layout.top_height =
      std::max(run_height(parts.leading), text_top + part_height_at(parts.text, layout.text_width));
  if (!layout.badges_above)
    layout.top_height = std::max(layout.top_height, badges_height);
  layout.trailing_width = layout.suffixes_under ? std::min(trailing, std::max(width, 0)) : trailing;
  const int trailing_height =
      parts.trailing ? part_height_at(parts.trailing, layout.trailing_width) : 0;
  layout.height = layout.top_height;
  if (layout.suffixes_under)
    layout.height += part_spacing + trailing_height;
  else
    layout.height = std::max(layout.height, trailing_height);
  return layout;
}

// The first of the ways, in this order, that keeps every word of the text
// whole, takes at most a line more than the whole width would, and is lower
// than those before it: all beside the text; the badges above the title;
// the suffixes under the text as well.
RowLayout row_layout(const RowParts& parts, int width) {
  struct Way {
    bool badges_above;
    bool suffixes_under;
  };
  std::vector<Way> ways{{false, false}};
  if (!parts.badges.empty())
    ways.push_back({true, false});
  if (parts.trailing)
    ways.push_back({true, true});
  std::optional<RowLayout> best;
  for (std::size_t i = 0; i < ways.size(); ++i) {
    const std::optional<RowLayout> layout = row_layout_of(
        parts, width, ways[i].badges_above, ways[i].suffixes_under, i + 1 == ways.size() && !best);
    if (layout && (!best || layout->height < best->height))
      best = layout;
  }
  return *best;
}

GtkSizeRequestMode row_request_mode(GtkWidget*) {
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void row_measure(GtkWidget* header, GtkOrientation orientation, int for_size, int* minimum,
                 int* natural, int* minimum_baseline, int* natural_baseline) {
  const RowParts parts = row_parts(header);
  *minimum_baseline = *natural_baseline = -1;
  const int leading = run_width(parts.leading);
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    // The narrowest is the stacked layout: the text's widest word (or a
    // badge) beside the prefixes, the suffixes under them.
    int top = part_size(parts.text, orientation, -1, false);
    for (GtkWidget* badge : parts.badges)
      top = std::max(top, part_natural_width(badge));
    *minimum = std::max(leading + top,
                        parts.trailing ? part_size(parts.trailing, orientation, -1, false) : 0);
    *natural = leading + part_natural_width(parts.text) + run_width(parts.badges) +
               (parts.trailing ? part_spacing + part_natural_width(parts.trailing) : 0);
    *natural = std::max(*natural, *minimum);
    return;
  }
  int width = for_size;
  if (width < 0) {
    int narrowest = 0;
    row_measure(header, GTK_ORIENTATION_HORIZONTAL, -1, &narrowest, &width, minimum_baseline,
                natural_baseline);
  }
  *minimum = *natural = row_layout(parts, width).height;
}

void allocate_part_at(GtkWidget* widget, int x, int y, int width, int height) {
  graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  gtk_widget_allocate(widget, std::max(width, 0), std::max(height, 0), -1,
                      gsk_transform_translate(nullptr, &at));
}

// Each part is given the whole height of its band (the header's, or the
// part above the suffixes when they are under the text) and centres itself
// in it by its own vertical alignment.
void row_allocate(GtkWidget* header, int width, int height, int) {
  const RowParts parts = row_parts(header);
  const RowLayout layout = row_layout(parts, width);
  if (parts.empty_trailing)
    allocate_part_at(parts.empty_trailing, width, 0, 0, height);
  const int band = layout.suffixes_under ? layout.top_height : height;
  int x = 0;
  for (GtkWidget* part : parts.leading) {
    const int part_width = part_natural_width(part);
    allocate_part_at(part, x, 0, part_width, band);
    x += part_width + part_spacing;
  }
  int text_top = 0;
  if (layout.badges_above) {
    int badge_x = x;
    for (GtkWidget* badge : parts.badges) {
      const int badge_width = std::min(part_natural_width(badge), std::max(width - badge_x, 0));
      allocate_part_at(badge, badge_x, 0, badge_width, layout.badges_height);
      badge_x += badge_width + part_spacing;
    }
    text_top = layout.badges_height + part_spacing;
  }
  allocate_part_at(parts.text, x, text_top, layout.text_width, band - text_top);
  x += layout.text_width + part_spacing;
  if (!layout.badges_above)
    for (GtkWidget* badge : parts.badges) {
      const int badge_width = part_natural_width(badge);
      allocate_part_at(badge, x, 0, badge_width, band);
      x += badge_width + part_spacing;
    }
  if (!parts.trailing)
    return;
  if (layout.suffixes_under)
    allocate_part_at(parts.trailing, width - layout.trailing_width,
                     layout.top_height + part_spacing, layout.trailing_width,
                     height - layout.top_height - part_spacing);
  else
    allocate_part_at(parts.trailing, width - layout.trailing_width, 0, layout.trailing_width, band);
}

GtkWidget* row_header(AdwActionRow* row) {
  GtkWidget* header = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(row));
  if (!header || !gtk_widget_get_first_child(header)) {
    std::fputs("an action row has no header box\n", stderr);
    std::abort();
  }
  return header;
}

} // namespace

void fit_row_to_width(AdwActionRow* row) {
  if (g_object_get_data(G_OBJECT(row), fitted_key))
    return;
  g_object_set_data(G_OBJECT(row), fitted_key, GINT_TO_POINTER(1));
  GtkWidget* header = row_header(row);
  for (GtkWidget* part = gtk_widget_get_first_child(header); part;
       part = gtk_widget_get_next_sibling(part))
    if (gtk_widget_has_css_class(part, "title"))
      keep_words_whole_under(part);
  gtk_widget_set_layout_manager(header,
                                gtk_custom_layout_new(row_request_mode, row_measure, row_allocate));
}

void add_row_badge(AdwActionRow* row, GtkWidget* badge) {
  fit_row_to_width(row);
  GtkWidget* header = row_header(row);
  GtkWidget* after = nullptr;
  for (GtkWidget* part = gtk_widget_get_first_child(header); part;
       part = gtk_widget_get_next_sibling(part))
    if (!gtk_widget_has_css_class(part, "suffixes"))
      after = part;
  gtk_box_insert_child_after(GTK_BOX(header), badge, after);
  gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
}

void wrap_entry_row_title(AdwEntryRow* row) {
  std::vector<GtkWidget*> pending{GTK_WIDGET(row)};
  while (!pending.empty()) {
    GtkWidget* widget = pending.back();
    pending.pop_back();
    if (GTK_IS_LABEL(widget) && (gtk_widget_has_css_class(widget, "title") ||
                                 gtk_widget_has_css_class(widget, "subtitle"))) {
      GtkLabel* label = GTK_LABEL(widget);
      gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_NONE);
      gtk_label_set_wrap(label, TRUE);
      keep_words_whole(label);
    }
    // Not into the suffixes: a button's label there is no title.
    if (!gtk_widget_has_css_class(widget, "suffixes"))
      for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
           child = gtk_widget_get_next_sibling(child))
        pending.push_back(child);
  }
}

} // namespace vesk
