// CommandBox: the template-built command line with its Copy button.
#include "ui/command_box.hpp"

#include "ui/properties.hpp"
#include "ui/toast_overlay.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
struct Private {
  std::string command;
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

// Pango breaks a line after "/" and "-" as readily as at a space; each word
// of the command is kept whole, so "/com/halvaren/…" and "--object-path"
// never split. The text itself stays as it is, so a selection copies it
// unchanged.
void show_unbroken_words(GtkLabel* label, const std::string& text) {
  PangoAttrList* attributes = pango_attr_list_new();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start) {
      PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
      whole->start_index = static_cast<guint>(start);
      whole->end_index = static_cast<guint>(end);
      pango_attr_list_insert(attributes, whole);
    }
    start = end + 1;
  }
  gtk_label_set_text(label, text.c_str());
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
}

// The command row lays out its two children itself (a GtkCustomLayout in
// place of its box layout): the command's scroller and the Copy button.
// The button sits beside the command while the command's widest word still
// fits beside it, and under the command's right end otherwise, so that a
// narrow window shows each word whole rather than scrolled out of sight.
// The scroller measures its label's height as if the command fitted on one
// line, whatever width it is given, so the row asks the label how tall it is
// at the width the scroller will give it (at least the label's widest word).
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

// Where the button goes in a row `width` wide, and the widths of the two.
struct CommandRowLayout {
  bool beside = true;
  int widest_word = 0; // the label's minimum width
  int command_width = 0;
  int button_width = 0;
};

CommandRowLayout command_row_layout(const CommandRowParts& parts, int width) {
  CommandRowLayout layout;
  layout.button_width = measured(parts.button, GTK_ORIENTATION_HORIZONTAL, -1, true);
  layout.widest_word = measured(parts.label, GTK_ORIENTATION_HORIZONTAL, -1, false);
  layout.beside = width >= layout.widest_word + command_button_spacing + layout.button_width;
  const int room = layout.beside ? width - command_button_spacing - layout.button_width : width;
  layout.command_width = MAX(room, 0);
  return layout;
}

// The label's height (its margins included) at the width the scroller gives it.
int command_height(const CommandRowParts& parts, const CommandRowLayout& layout) {
  return measured(parts.label, GTK_ORIENTATION_VERTICAL,
                  MAX(layout.widest_word, layout.command_width), true);
}

GtkSizeRequestMode command_row_request_mode(GtkWidget*) {
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void command_row_measure(GtkWidget* row, GtkOrientation orientation, int for_size, int* minimum,
                         int* natural, int* minimum_baseline, int* natural_baseline) {
  const CommandRowParts parts = command_row_parts(row);
  *minimum_baseline = *natural_baseline = -1;
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    // The scroller's own minimum is small: a word wider than the row
    // scrolls, the window never grows for it.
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

void command_box_dispose(GObject* object) {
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
  show_unbroken_words(box->command_label, next);
}

GtkLabel* command_box_get_label(CommandBox* box) {
  return box->command_label;
}

GtkButton* command_box_get_copy_button(CommandBox* box) {
  return box->copy_button;
}
