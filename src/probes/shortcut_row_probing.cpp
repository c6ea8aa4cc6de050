// Reading and driving a shortcut row for the probes.
#include "probes/shortcut_row_probing.hpp"

#include "platform-core/text.hpp"
#include "platform/platform.hpp"
#include "probes/probe_harness.hpp"

namespace vesk {

namespace {

// Lets a probe read a shortcut row as text and press keys on it without a real keyboard. The
// readers turn missing widgets or texts into plain values that checks can compare, and the key
// press goes straight to the window's controller, then turns the loop so that the next reading
// sees its effect.
bool has_class(GtkWidget* widget, const char* name) {
  return gtk_widget_has_css_class(widget, name);
}

} // namespace

// Null means the desktop has no shortcut service; callers test for it.
std::shared_ptr<DesktopShortcuts> current_platform_object() {
  return current_platform()->shortcuts();
}

bool vesk_page_is_capturing(GtkWidget* button, VeskPage* page) {
  const Ref<GtkButton> cancel = vesk_page_capture_widgets(page).cancel;
  // Both halves are needed: the row's button has to be off screen and a cancel button has to exist
  // and be on screen.
  return !gtk_widget_get_mapped(button) && cancel &&
         gtk_widget_get_mapped(GTK_WIDGET(cancel.get()));
}

std::string read_action_row_subtitle(VeskPage* page) {
  const Ref<AdwActionRow> row = vesk_page_shortcut_row(page);
  const char* subtitle = row ? adw_action_row_get_subtitle(row) : nullptr;
  return subtitle ? subtitle : "";
}

std::string collect_key_cap_texts(GtkWidget* box) {
  std::string reading;
  for (GtkWidget* child = gtk_widget_get_first_child(box); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LABEL(child)) {
      const std::string text = gtk_label_get_text(GTK_LABEL(child));
      if (has_class(child, "keycap") && has_class(child, "compact")) {
        reading += text;
        continue;
      }
      if (text == "+") {
        reading += " + ";
        continue;
      }
    }
    // An unexpected child is written as its type, such as "<GtkBox>", so it spoils a comparison
    // with "Ctrl + Alt + D" and shows in the failure.
    reading += std::string("<") + G_OBJECT_TYPE_NAME(child) + ">";
  }
  return reading;
}

void send_synthetic_key_press(GtkWindow* window, guint keyval, GdkModifierType state) {
  Ref<GListModel> controllers = adopt(gtk_widget_observe_controllers(GTK_WIDGET(window)));
  const guint count = g_list_model_get_n_items(controllers);
  for (guint i = 0; i < count; ++i) {
    Ref<GObject> item = adopt(static_cast<GObject*>(g_list_model_get_item(controllers, i)));
    // Only the first key controller in the capture phase gets the key; with none, nothing is
    // emitted and the loop still turns.
    if (!GTK_IS_EVENT_CONTROLLER_KEY(item.get()) ||
        gtk_event_controller_get_propagation_phase(GTK_EVENT_CONTROLLER(item.get())) !=
            GTK_PHASE_CAPTURE)
      continue;
    gboolean consumed = FALSE;
    // The signal returns a boolean, so the emission needs a place for it even though the answer is
    // not used.
    g_signal_emit_by_name(item.get(), "key-pressed", keyval, 0u, state, &consumed);
    break;
  }
  // The list model watches the widget; it must go before the loop turns.
  controllers = nullptr;
  settle_within(probe_pump_limit);
}

std::string format_optional_text(const std::optional<std::string>& text) {
  // An empty text gives Some with empty quotes, which keeps it apart from None in a failure line.
  return text ? "Some(" + quote_literal(*text) + ")" : "None";
}

} // namespace vesk
