// The failure-report dialog and the failure toast.
//
// The dialog is the pattern every window class follows: the instance holds
// the parent, borrowed template children and one owning Private; class_init
// sets the template, binds the children and installs the actions the
// template's buttons name; _init builds the template first; dispose drops
// the template before chaining up.
#include "ui/operation_error_dialog.hpp"

#include "ui/toast_slots.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace {
struct Private {
  std::string details; // unchanged, as given; empty until set
};
} // namespace

struct _OperationErrorDialog {
  AlertDialog parent_instance;
  GtkScrolledWindow* details_scroller; // template child, holds details_label
  GtkLabel* details_label;             // template child
  GtkButton* copy_button;              // template child, names copy_details_action
  Private* p;
};

G_DEFINE_FINAL_TYPE(OperationErrorDialog, operation_error_dialog, VESK_TYPE_ALERT_DIALOG)

namespace {

// An action of the dialog itself, so it runs only while the dialog exists.
void copy_details(GtkWidget* widget, const char*, GVariant*) {
  const std::string& details = VESK_OPERATION_ERROR_DIALOG(widget)->p->details;
  gdk_clipboard_set_text(gtk_widget_get_clipboard(widget), details.c_str());
}

// What the dialog needs around its details: heading, body, the copy
// button, the responses and the dialog's own margins, in pixels.
constexpr int dialog_chrome = 280;
// The details keep at least this much room, however small the window.
constexpr int min_details_height = 120;
// Without a window to fit: the template's maximum.
constexpr int default_details_height = 320;

// The details' widest and narrowest width, in columns of their font: the
// template's width, and what still holds a word of a report on a line.
constexpr int max_details_columns = 40;
constexpr int min_details_columns = 20;

// The column GtkLabel measures its width-chars in (Pango units).
int column_width(GtkLabel* label) {
  PangoContext* context = gtk_widget_get_pango_context(GTK_WIDGET(label));
  PangoFontMetrics* metrics = pango_context_get_metrics(context, nullptr, nullptr);
  const int column = std::max(pango_font_metrics_get_approximate_char_width(metrics),
                              pango_font_metrics_get_approximate_digit_width(metrics));
  pango_font_metrics_unref(metrics);
  return column;
}

// How many columns the details get within `window_width` pixels: the
// dialog's own margins around them come first, so that a dialog over a
// narrow window (or at a large text scale) stays inside it.
int details_columns(OperationErrorDialog* dialog, int window_width) {
  if (window_width <= 0)
    return max_details_columns;
  GtkLabel* label = dialog->details_label;
  int dialog_width = 0;
  int label_width = 0;
  gtk_widget_measure(GTK_WIDGET(dialog), GTK_ORIENTATION_HORIZONTAL, -1, &dialog_width, nullptr,
                     nullptr, nullptr);
  gtk_widget_measure(GTK_WIDGET(label), GTK_ORIENTATION_HORIZONTAL, -1, &label_width, nullptr,
                     nullptr, nullptr);
  const int around = std::max(0, dialog_width - label_width);
  const int fitting = (window_width - around) * PANGO_SCALE / column_width(label);
  return std::clamp(fitting, min_details_columns, max_details_columns);
}

std::string hang_indented_lines(GtkLabel* label, std::string_view text);

// The details at the width the dialog's window leaves them, their indented
// lines broken for it; a long report scrolls inside the dialog, and the
// dialog stays inside the window it is transient for.
void fit_details_to_window(OperationErrorDialog* dialog) {
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  const auto [window_width, window_height] = parent ? vesk::window_size(parent) : std::pair{0, 0};
  GtkLabel* label = dialog->details_label;
  const int columns = details_columns(dialog, window_width);
  gtk_label_set_width_chars(label, columns);
  gtk_label_set_max_width_chars(label, columns);
  vesk::set_text_joined_at_hyphens(label, hang_indented_lines(label, dialog->p->details));
  int height = default_details_height;
  if (window_height > 0)
    height = std::max(min_details_height, window_height - dialog_chrome);
  gtk_scrolled_window_set_max_content_height(dialog->details_scroller, height);
  // A vertical scrollbar, even an overlaid one, makes the scroller at
  // least its own length tall: a report that fits goes without one.
  int natural = 0;
  gtk_widget_measure(GTK_WIDGET(dialog->details_label), GTK_ORIENTATION_VERTICAL, -1, nullptr,
                     &natural, nullptr, nullptr);
  gtk_scrolled_window_set_policy(dialog->details_scroller, GTK_POLICY_NEVER,
                                 natural > height ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
}

// How much deeper than its first line a wrapped indented line goes on, in
// columns: the continuation of a command line must read neither as the next
// command nor as the exit status indented two columns under it.
constexpr int hang = 4;

// GtkLabel (GTK 4.8) has no indent for wrapped lines, so each indented line
// of the details is broken here, by Pango's own line breaking at the
// label's width in columns of its monospace font, and its continuation
// lines start hang columns deeper. Lines at the margin wrap as the label
// wraps them. The label keeps one fixed width (width-chars and
// max-width-chars, set for the window the dialog is over), so the breaks
// hold however the dialog is sized.
std::string hang_indented_lines(GtkLabel* label, std::string_view text) {
  const int columns = gtk_label_get_max_width_chars(label);
  const int column = column_width(label);

  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == 0 || indent == std::string_view::npos ||
        static_cast<int>(indent) + hang >= columns) {
      out += line;
    } else {
      const std::string rest(line.substr(indent));
      vesk::Ref<PangoLayout> layout =
          vesk::adopt(gtk_widget_create_pango_layout(GTK_WIDGET(label), rest.c_str()));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      PangoAttrList* joined = vesk::hyphen_joining_attributes(rest);
      pango_layout_set_attributes(layout, joined);
      pango_attr_list_unref(joined);
      pango_layout_set_width(layout, (columns - static_cast<int>(indent)) * column);
      // Negative: every line but the first is indented (and narrower).
      pango_layout_set_indent(layout, -hang * column);
      bool first = true;
      for (GSList* item = pango_layout_get_lines_readonly(layout); item; item = item->next) {
        const auto* wrapped = static_cast<const PangoLayoutLine*>(item->data);
        std::string_view part =
            std::string_view(rest).substr(static_cast<std::size_t>(wrapped->start_index),
                                          static_cast<std::size_t>(wrapped->length));
        // The space a line was broken at would only push the next one on.
        while (!first && !part.empty() && part.front() == ' ')
          part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ')
          part.remove_suffix(1);
        if (!first)
          out += '\n';
        out.append(first ? indent : indent + hang, ' ');
        out += part;
        first = false;
      }
    }
    if (end == text.size())
      break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

void on_transient_for(GObject* object, GParamSpec*, gpointer) {
  auto* dialog = VESK_OPERATION_ERROR_DIALOG(object);
  if (dialog->details_scroller && gtk_window_get_transient_for(GTK_WINDOW(dialog)))
    fit_details_to_window(dialog);
}

void operation_error_dialog_dispose(GObject* object) {
  // The window lets go of its transient parent while it is taken apart.
  g_signal_handlers_disconnect_by_func(object, reinterpret_cast<gpointer>(on_transient_for),
                                       nullptr);
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_OPERATION_ERROR_DIALOG);
  G_OBJECT_CLASS(operation_error_dialog_parent_class)->dispose(object);
}

void operation_error_dialog_finalize(GObject* object) {
  delete VESK_OPERATION_ERROR_DIALOG(object)->p;
  G_OBJECT_CLASS(operation_error_dialog_parent_class)->finalize(object);
}

} // namespace

static void operation_error_dialog_class_init(OperationErrorDialogClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  object_class->dispose = operation_error_dialog_dispose;
  object_class->finalize = operation_error_dialog_finalize;
  gtk_widget_class_set_template_from_resource(
      widget_class, "/com/halvaren/Vesk/Config/ui/operation-error-dialog.ui");
  gtk_widget_class_bind_template_child(widget_class, OperationErrorDialog, details_scroller);
  gtk_widget_class_bind_template_child(widget_class, OperationErrorDialog, details_label);
  gtk_widget_class_bind_template_child(widget_class, OperationErrorDialog, copy_button);
  gtk_widget_class_install_action(widget_class, copy_details_action, nullptr, copy_details);
}

static void operation_error_dialog_init(OperationErrorDialog* dialog) {
  gtk_widget_init_template(GTK_WIDGET(dialog));
  dialog->p = new Private();
  vesk::require_template_child(dialog, dialog->details_scroller, GTK_TYPE_SCROLLED_WINDOW,
                               "details_scroller");
  vesk::require_template_child(dialog, dialog->details_label, GTK_TYPE_LABEL, "details_label");
  vesk::require_template_child(dialog, dialog->copy_button, GTK_TYPE_BUTTON, "copy_button");
  g_signal_connect(dialog, "notify::transient-for", G_CALLBACK(on_transient_for), nullptr);
}

OperationErrorDialog* operation_error_dialog_new(std::string_view heading, std::string_view body,
                                                 std::string_view details) {
  vesk::ensure_ui_resources();
  auto* dialog =
      VESK_OPERATION_ERROR_DIALOG(g_object_new(VESK_TYPE_OPERATION_ERROR_DIALOG, nullptr));
  AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
  adw_message_dialog_set_heading_use_markup(message, FALSE);
  adw_message_dialog_set_heading(message, std::string(heading).c_str());
  adw_message_dialog_set_body_use_markup(message, FALSE);
  adw_message_dialog_set_body(message, std::string(body).c_str());
  gtk_label_set_use_markup(dialog->details_label, FALSE);
  dialog->p->details = details;
  fit_details_to_window(dialog);
  return dialog;
}

std::string get_error_dialog_details(OperationErrorDialog* dialog) {
  return dialog->p->details;
}

GtkLabel* operation_error_dialog_get_details_label(OperationErrorDialog* dialog) {
  return dialog->details_label;
}

GtkButton* operation_error_dialog_get_copy_button(OperationErrorDialog* dialog) {
  return dialog->copy_button;
}

namespace vesk {
namespace {

// When the report closes, the focus goes back to `user` (where the user
// was when the failure was shown) if it can still take it: the toast's
// Details button that opened the report is gone by then, and the window
// would start again at its first widget.
void return_focus_when_closed(GtkWidget* dialog, const WeakRef<GtkWidget>& user) {
  auto* held = new WeakRef<GtkWidget>(user);
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        Ref<GtkWidget> target = static_cast<WeakRef<GtkWidget>*>(data)->get();
        if (target && gtk_widget_get_mapped(target) && gtk_widget_is_sensitive(target) &&
            gtk_widget_get_focusable(target))
          gtk_widget_grab_focus(target);
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<WeakRef<GtkWidget>*>(data); },
      G_CONNECT_DEFAULT);
}

void present_report(const FailureReport& report, GtkWindow* window,
                    const WeakRef<GtkWidget>& user) {
  OperationErrorDialog* dialog =
      operation_error_dialog_new(report.heading, report.summary, report.details);
  return_focus_when_closed(GTK_WIDGET(dialog), user);
  alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(window));
}

void open_report(const FailureReport& report, const WeakRef<GtkWindow>& weak,
                 const WeakRef<GtkWidget>& user) {
  if (Ref<GtkWindow> window = weak.get())
    present_report(report, window, user);
}

} // namespace

void open_failure_report(const FailureReport& report, GtkWindow* window) {
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  present_report(report, window, WeakRef<GtkWidget>(focus));
}

Ref<AdwToast> show_failure_toast(VeskToastOverlay* overlay, GtkWindow* window,
                                 const FailureReport& report, ReportKept kept) {
  // The toast lives in the window's overlay; a strong reference back to the
  // window would keep a destroyed window alive for as long as anything holds
  // the toast.
  GtkWidget* focus = window ? gtk_root_get_focus(GTK_ROOT(window)) : nullptr;
  const ToastKind kind = kept == ReportKept::OnPage ? ToastKind::KeptFailure : ToastKind::Failure;
  return show_slot_toast(overlay, kind, report.heading, std::string(_("Details")),
                         [report, weak = WeakRef<GtkWindow>(window),
                          user = WeakRef<GtkWidget>(focus)] { open_report(report, weak, user); });
}

} // namespace vesk
