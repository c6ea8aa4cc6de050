// CommandBox: the template-built command line with its Copy button.
#include "ui/command_box.hpp"

#include "ui/properties.hpp"
#include "ui/toast_overlay.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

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

// The scroller measures its label's height as if the command fitted on one
// line, whatever width the box is given, so on its own it would show the
// first line only. The box's layout asks the label how tall it is at the
// width the scroller will give it (at least the label's widest word) and
// grows by that.
GtkSizeRequestMode command_box_request_mode(GtkWidget*) {
  return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void command_box_measure(GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum,
                         int* natural, int* minimum_baseline, int* natural_baseline) {
  GtkWidget* child = adw_bin_get_child(ADW_BIN(widget));
  *minimum = *natural = 0;
  *minimum_baseline = *natural_baseline = -1;
  if (!child)
    return;
  gtk_widget_measure(child, orientation, for_size, minimum, natural, nullptr, nullptr);
  if (orientation != GTK_ORIENTATION_VERTICAL || for_size < 0)
    return;
  GtkWidget* label = GTK_WIDGET(VESK_COMMAND_BOX(widget)->command_label);
  GtkWidget* scroller = gtk_widget_get_ancestor(label, GTK_TYPE_SCROLLED_WINDOW);
  int child_width = 0;
  int scroller_width = 0;
  int label_width = 0;
  gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &child_width, nullptr, nullptr,
                     nullptr);
  gtk_widget_measure(scroller, GTK_ORIENTATION_HORIZONTAL, -1, &scroller_width, nullptr, nullptr,
                     nullptr);
  gtk_widget_measure(label, GTK_ORIENTATION_HORIZONTAL, -1, &label_width, nullptr, nullptr,
                     nullptr);
  // The scroller takes what the button, spacing and margins leave.
  const int given = MAX(label_width, for_size - (child_width - scroller_width));
  int height = 0;
  gtk_widget_measure(label, GTK_ORIENTATION_VERTICAL, given, nullptr, &height, nullptr, nullptr);
  height += gtk_widget_get_margin_top(child) + gtk_widget_get_margin_bottom(child);
  *minimum = MAX(*minimum, height);
  *natural = MAX(*natural, height);
}

void command_box_allocate(GtkWidget* widget, int width, int height, int baseline) {
  if (GtkWidget* child = adw_bin_get_child(ADW_BIN(widget)))
    gtk_widget_allocate(child, width, height, baseline, nullptr);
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
  gtk_widget_set_layout_manager(
      GTK_WIDGET(box),
      gtk_custom_layout_new(command_box_request_mode, command_box_measure, command_box_allocate));
  vesk::require_template_child(box, box->command_label, GTK_TYPE_LABEL, "command_label");
  vesk::require_template_child(box, box->copy_button, GTK_TYPE_BUTTON, "copy_button");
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
