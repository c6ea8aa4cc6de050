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
