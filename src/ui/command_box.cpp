// CommandBox: the template-built command line with its Copy button.
#include "ui/command_box.hpp"

#include "platform-core/glib_ptr.hpp"
#include "ui/accessible_announce.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/properties.hpp"
#include "ui/toast_overlay.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {
struct Private {
  std::string command;
  // The width of each word (its spaces not counted), with the serial of
  // the label's Pango context they were measured in.
  std::optional<std::pair<guint, std::vector<int>>> word_widths;
  std::vector<bool> broken; // the words shown broken at their separators
  int room = 0;             // the label's width in the last allocation
  guint refit_source = 0;   // the idle that breaks the words anew
};
enum Property { PROP_0, PROP_COMMAND, N_PROPS };
GParamSpec* props[N_PROPS];
} // namespace

struct _CommandBox {
  AdwBin parent_instance;
  GtkLabel* command_label; // template children
  GtkButton* copy_button;  // names copy_command_action
  Private* p;
};

G_DEFINE_FINAL_TYPE(CommandBox, command_box, ADW_TYPE_BIN)

namespace {

// Pango breaks a line after "/" and "-" as readily as at a space, and a
// word that no line holds at a character boundary with a hyphen put in;
// the command breaks only at its own separators. Between its words first:
// a word the box holds is kept whole, so "--object-path" and
// "/com/halvaren/Vesk/Dictation" never split. A word wider than the box
// ("com.halvaren.Vesk.Dictation.Toggle" in a narrow window or a large
// text) breaks before one of its dots or slashes ("com.halvaren.Vesk" over
// ".Dictation.Toggle"), so that it is read whole down the lines rather than
// scrolled out of sight. Pango has no break there (a dot between letters
// holds a word together, and no line may start with a slash) and an
// allow-breaks attribute can only take breaks away, so each piece of such
// a word between two separators is kept unbroken, its last piece through
// the space after it; the label's word-or-character wrapping then falls
// back on the character breaks left between the pieces. Which words break
// so depends on the box's width: the row's allocation finds them, and an
// idle after it sets them (a label is not changed while it is laid out).
// No character is put into the text: a selection copies it unchanged and a
// screen reader reads it as it stands.
bool is_command_separator(char c) {
  return c == '.' || c == '/';
}

// The byte ranges of the command's words, each with the spaces after it.
std::vector<std::pair<std::size_t, std::size_t>> command_words(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ')
      ++at;
    while (at < text.size() && text[at] == ' ')
      ++at;
    words.emplace_back(start, at);
  }
  return words;
}

// Allow-breaks attributes that keep each word of `text` whole, but for the
// words `broken` names, which break before their separators.
PangoAttrList* command_attributes(const std::string& text, const std::vector<bool>& broken) {
  PangoAttrList* attributes = pango_attr_list_new();
  const auto keep_whole = [&](std::size_t from, std::size_t to) {
    if (to <= from)
      return;
    PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
    whole->start_index = static_cast<guint>(from);
    whole->end_index = static_cast<guint>(to);
    pango_attr_list_insert(attributes, whole);
  };
  const std::vector<std::pair<std::size_t, std::size_t>> words = command_words(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::size_t piece = words[i].first;
    if (i < broken.size() && broken[i])
      for (std::size_t at = piece + 1; at < words[i].second; ++at)
        if (is_command_separator(text[at]) && text[at - 1] != ' ') {
          keep_whole(piece, at);
          piece = at;
        }
    keep_whole(piece, words[i].second);
  }
  // A break between pieces ends a line without a hyphen.
  PangoAttribute* no_hyphens = pango_attr_insert_hyphens_new(FALSE);
  no_hyphens->start_index = 0;
  no_hyphens->end_index = static_cast<guint>(text.size());
  pango_attr_list_insert(attributes, no_hyphens);
  return attributes;
}

void show_command(GtkLabel* label, const std::string& text, const std::vector<bool>& broken) {
  PangoAttrList* attributes = command_attributes(text, broken);
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
}

// The command row lays out its two children itself (a GtkCustomLayout in
// place of its box layout): the command's scroller and the Copy button.
// The button sits beside the command while the command's widest word still
// fits beside it, and under the command's right end otherwise, so that a
// narrow window shows each word whole where the box holds it.
// The scroller measures its label's height as if the command fitted on one
// line, whatever width it is given, so the row asks the label how tall it is
// at the width the scroller will give it (at least the label's widest piece).
constexpr int command_button_spacing = 6;

struct CommandRowParts {
  GtkWidget* scroller;
  GtkWidget* label;
  GtkWidget* button;
};

CommandRowParts command_row_parts(GtkWidget* row) {
  GtkWidget* scroller = gtk_widget_get_first_child(row);
  GtkWidget* button = scroller ? gtk_widget_get_next_sibling(scroller) : nullptr;
  GtkWidget* label = nullptr;
  if (scroller && GTK_IS_SCROLLED_WINDOW(scroller))
    for (label = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller));
         label && !GTK_IS_LABEL(label); label = gtk_widget_get_first_child(label)) {
    }
  if (!label || !button) {
    std::fputs("the command box's row lacks its scroller, label or button\n", stderr);
    std::abort();
  }
  return {scroller, label, button};
}

int measured(GtkWidget* widget, GtkOrientation orientation, int for_size, bool natural) {
  int minimum = 0;
  int preferred = 0;
  gtk_widget_measure(widget, orientation, for_size, &minimum, &preferred, nullptr, nullptr);
  return natural ? preferred : minimum;
}

// The widths of the command's words, each kept whole. Measured again only
// when the text or the label's font changes.
const std::vector<int>& word_widths(GtkWidget* label) {
  Private* p = VESK_COMMAND_BOX(gtk_widget_get_ancestor(label, VESK_TYPE_COMMAND_BOX))->p;
  const guint serial = pango_context_get_serial(gtk_widget_get_pango_context(label));
  if (p->word_widths && p->word_widths->first == serial)
    return p->word_widths->second;
  std::vector<int> widths;
  for (const auto& [start, end] : command_words(p->command)) {
    std::size_t last = end;
    while (last > start && p->command[last - 1] == ' ')
      --last;
    vesk::Ref<PangoLayout> word = vesk::adopt(gtk_widget_create_pango_layout(label, nullptr));
    pango_layout_set_text(word, p->command.c_str() + start, static_cast<int>(last - start));
    PangoRectangle logical;
    pango_layout_get_pixel_extents(word, nullptr, &logical);
    widths.push_back(logical.width);
  }
  p->word_widths = std::make_pair(serial, std::move(widths));
  return p->word_widths->second;
}

// The width of the command's widest word, kept whole, with the label's
// margins: its pieces may break apart, but the Copy button goes under the
// command rather than break one.
int widest_word(GtkWidget* label) {
  const std::vector<int>& widths = word_widths(label);
  const int widest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
  return widest + gtk_widget_get_margin_start(label) + gtk_widget_get_margin_end(label);
}

// The words no line `room` px wide holds.
std::vector<bool> words_wider_than(GtkWidget* label, int room) {
  std::vector<bool> wider;
  for (const int width : word_widths(label))
    wider.push_back(width > room);
  return wider;
}

gboolean refit_words(gpointer data) {
  CommandBox* box = VESK_COMMAND_BOX(data);
  box->p->refit_source = 0;
  GtkWidget* label = GTK_WIDGET(box->command_label);
  std::vector<bool> broken = words_wider_than(label, box->p->room);
  if (broken != box->p->broken) {
    box->p->broken = std::move(broken);
    show_command(box->command_label, box->p->command, box->p->broken);
  }
  return G_SOURCE_REMOVE;
}

// After an allocation that gives the label `room` px: the words to break
// at their separators change from an idle when they differ from those shown.
void schedule_refit(GtkWidget* label, int room) {
  CommandBox* box = VESK_COMMAND_BOX(gtk_widget_get_ancestor(label, VESK_TYPE_COMMAND_BOX));
  box->p->room = room;
  if (box->p->refit_source || words_wider_than(label, room) == box->p->broken)
    return;
  box->p->refit_source = g_idle_add(refit_words, box);
}

// Where the button goes in a row `width` wide, and the widths of the two.
struct CommandRowLayout {
  bool beside = true;
  int narrowest = 0; // the label's minimum width, its widest piece
  int command_width = 0;
  int button_width = 0;
};

CommandRowLayout command_row_layout(const CommandRowParts& parts, int width) {
  CommandRowLayout layout;
  layout.button_width = measured(parts.button, GTK_ORIENTATION_HORIZONTAL, -1, true);
  layout.narrowest = measured(parts.label, GTK_ORIENTATION_HORIZONTAL, -1, false);
  layout.beside = width >= widest_word(parts.label) + command_button_spacing + layout.button_width;
  const int room = layout.beside ? width - command_button_spacing - layout.button_width : width;
  layout.command_width = MAX(room, 0);
  return layout;
}

// The label's height (its margins included) at the width the scroller gives it.
int command_height(const CommandRowParts& parts, const CommandRowLayout& layout) {
  return measured(parts.label, GTK_ORIENTATION_VERTICAL,
                  MAX(layout.narrowest, layout.command_width), true);
}

GtkSizeRequestMode command_row_request_mode(GtkWidget*) {
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void command_row_measure(GtkWidget* row, GtkOrientation orientation, int for_size, int* minimum,
                         int* natural, int* minimum_baseline, int* natural_baseline) {
  const CommandRowParts parts = command_row_parts(row);
  *minimum_baseline = *natural_baseline = -1;
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    // The scroller's own minimum is small: a piece of a word wider than
    // the row (only at a text scale far above any other) scrolls, the
    // window never grows for it.
    *minimum = MAX(measured(parts.scroller, orientation, -1, false),
                   measured(parts.button, orientation, -1, false));
    *natural = measured(parts.scroller, orientation, -1, true) + command_button_spacing +
               measured(parts.button, orientation, -1, true);
    return;
  }
  // Without a width, the height at the natural one.
  int width = for_size;
  if (width < 0) {
    int narrowest = 0;
    command_row_measure(row, GTK_ORIENTATION_HORIZONTAL, -1, &narrowest, &width, minimum_baseline,
                        natural_baseline);
  }
  const CommandRowLayout layout = command_row_layout(parts, width);
  const int command = command_height(parts, layout);
  const int button = measured(parts.button, orientation, layout.button_width, true);
  *minimum = *natural = layout.beside ? MAX(command, button) : command + button;
}

void command_row_allocate(GtkWidget* row, int width, int height, int) {
  const CommandRowParts parts = command_row_parts(row);
  const CommandRowLayout layout = command_row_layout(parts, width);
  schedule_refit(parts.label, layout.command_width - gtk_widget_get_margin_start(parts.label) -
                                  gtk_widget_get_margin_end(parts.label));
  if (layout.beside) {
    gtk_widget_allocate(parts.scroller, layout.command_width, height, -1, nullptr);
    graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(width - layout.button_width), 0);
    gtk_widget_allocate(parts.button, layout.button_width, height, -1,
                        gsk_transform_translate(nullptr, &at));
    return;
  }
  const int button_height =
      measured(parts.button, GTK_ORIENTATION_VERTICAL, layout.button_width, true);
  const int command = MAX(height - button_height, 0);
  gtk_widget_allocate(parts.scroller, width, command, -1, nullptr);
  graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(width - layout.button_width),
                                            static_cast<float>(command));
  gtk_widget_allocate(parts.button, layout.button_width, button_height, -1,
                      gsk_transform_translate(nullptr, &at));
}

// An action of the box itself, so it runs only while the box exists.
void copy_command(GtkWidget* widget, const char*, GVariant*) {
  CommandBox* box = VESK_COMMAND_BOX(widget);
  gdk_clipboard_set_text(gtk_widget_get_clipboard(widget), box->p->command.c_str());
  if (GtkWidget* overlay = gtk_widget_get_ancestor(widget, VESK_TYPE_TOAST_OVERLAY))
    vesk::add_text_toast(VESK_TOAST_OVERLAY(overlay), _("Command copied"));
}

void command_box_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_COMMAND:
    g_value_set_string(value, command_box_get_command(VESK_COMMAND_BOX(object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void command_box_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  switch (id) {
  case PROP_COMMAND:
    command_box_set_command(VESK_COMMAND_BOX(object), g_value_get_string(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Tab goes from the command to its Copy button and Shift+Tab back, in the
// order a reader says them, wherever the row's layout puts the button: GTK
// sorts a container's children for Tab by where they sit, and under the
// command (or beside a command taller than it) the button would come
// first one way or the other.
gboolean command_box_focus(GtkWidget* widget, GtkDirectionType direction) {
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
    return GTK_WIDGET_CLASS(command_box_parent_class)->focus(widget, direction);
  CommandBox* box = VESK_COMMAND_BOX(widget);
  GtkWidget* const order[] = {GTK_WIDGET(box->command_label), GTK_WIDGET(box->copy_button)};
  const int step = direction == GTK_DIR_TAB_FORWARD ? 1 : -1;
  GtkRoot* root = gtk_widget_get_root(widget);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  int at = step > 0 ? 0 : 1;
  for (int i = 0; i < 2; ++i)
    if (focus && (focus == order[i] || gtk_widget_is_ancestor(focus, order[i]))) {
      if (gtk_widget_child_focus(order[i], direction))
        return TRUE;
      at = i + step;
    }
  for (; at >= 0 && at < 2; at += step)
    if (gtk_widget_child_focus(order[at], direction))
      return TRUE;
  return FALSE;
}

void command_box_dispose(GObject* object) {
  if (Private* p = VESK_COMMAND_BOX(object)->p; p->refit_source)
    g_source_remove(std::exchange(p->refit_source, 0));
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_COMMAND_BOX);
  G_OBJECT_CLASS(command_box_parent_class)->dispose(object);
}

void command_box_finalize(GObject* object) {
  delete VESK_COMMAND_BOX(object)->p;
  G_OBJECT_CLASS(command_box_parent_class)->finalize(object);
}

} // namespace

static void command_box_class_init(CommandBoxClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->get_property = command_box_get_property;
  object_class->set_property = command_box_set_property;
  object_class->dispose = command_box_dispose;
  object_class->finalize = command_box_finalize;
  widget_class->focus = command_box_focus;
  props[PROP_COMMAND] =
      g_param_spec_string("command", nullptr, nullptr, nullptr, vesk::property_flags);
  g_object_class_install_properties(object_class, N_PROPS, props);
  gtk_widget_class_set_template_from_resource(widget_class,
                                              "/com/halvaren/Vesk/Config/ui/command-box.ui");
  gtk_widget_class_bind_template_child(widget_class, CommandBox, command_label);
  gtk_widget_class_bind_template_child(widget_class, CommandBox, copy_button);
  gtk_widget_class_install_action(widget_class, vesk::copy_command_action, nullptr, copy_command);
}

static void command_box_init(CommandBox* box) {
  // Before the template: the template may write "command".
  box->p = new Private();
  gtk_widget_init_template(GTK_WIDGET(box));
  vesk::require_template_child(box, box->command_label, GTK_TYPE_LABEL, "command_label");
  vesk::require_template_child(box, box->copy_button, GTK_TYPE_BUTTON, "copy_button");
  // Named as the other icon buttons are, its icon kept out of its name.
  vesk::name_icon_button(GTK_WIDGET(box->copy_button), _("Copy command"));
  // Its description (the template's, or why the command is there) is said
  // once with its first focus, not again as a change (see
  // realize_for_assistive_technologies).
  g_signal_connect(box->copy_button, "map", G_CALLBACK(+[](GtkWidget* button, gpointer) {
                     vesk::realize_for_assistive_technologies(button);
                   }),
                   nullptr);
  // The row (the bin's child, not bound: the bin lets go of it itself) gets
  // its own layout in place of its box layout before anything lays it out;
  // nothing sets the box's spacing or orientation afterwards.
  gtk_widget_set_layout_manager(
      gtk_widget_get_parent(GTK_WIDGET(box->copy_button)),
      gtk_custom_layout_new(command_row_request_mode, command_row_measure, command_row_allocate));
}

CommandBox* command_box_new() {
  vesk::ensure_ui_resources();
  return VESK_COMMAND_BOX(g_object_new(VESK_TYPE_COMMAND_BOX, nullptr));
}

const char* command_box_get_command(CommandBox* box) {
  return box->p->command.c_str();
}

void command_box_set_command(CommandBox* box, const char* command) {
  const std::string next = command ? command : "";
  if (!vesk::set_and_notify(box, props[PROP_COMMAND], box->p->command, next))
    return;
  box->p->word_widths.reset();
  box->p->broken.clear();
  gtk_label_set_text(box->command_label, next.c_str());
  show_command(box->command_label, next, box->p->broken);
}

GtkLabel* command_box_get_label(CommandBox* box) {
  return box->command_label;
}

GtkButton* command_box_get_copy_button(CommandBox* box) {
  return box->copy_button;
}
