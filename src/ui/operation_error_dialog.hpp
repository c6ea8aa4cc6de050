// OperationErrorDialog, the failure-report dialog, and the failure toast
// whose "Details" button opens it.
#pragma once

#include "ui/toast_overlay.hpp"
#include "failures/failure_report.hpp"
#include "platform-core/glib_ptr.hpp"
#include "ui/alert_dialog.hpp"

#include <string>
#include <string_view>

G_BEGIN_DECLS

#define VESK_TYPE_OPERATION_ERROR_DIALOG (operation_error_dialog_get_type())
G_DECLARE_FINAL_TYPE(OperationErrorDialog, operation_error_dialog, VESK, OPERATION_ERROR_DIALOG,
                     AlertDialog)

G_END_DECLS

// The dialog's action behind "Copy Details": puts the details, unchanged, on
// the dialog's clipboard as text. The dialog stays open.
inline constexpr const char* copy_details_action = "error-dialog.copy-details";

// A new dialog with `heading` and `body` as plain text and `details` in its
// selectable monospace label, whose lines never break right after a hyphen
// (by Pango attributes: the text is the details as they stand). The dialog is a toplevel owned by
// GTK (the pointer is borrowed); the caller presents it (alert_dialog_present), and closing it
// destroys it. Main thread.
OperationErrorDialog* operation_error_dialog_new(std::string_view heading, std::string_view body,
                                                 std::string_view details);

// The details the dialog was built with, unchanged.
std::string get_error_dialog_details(OperationErrorDialog* dialog);

// The template children (borrowed).
GtkLabel* operation_error_dialog_get_details_label(OperationErrorDialog* dialog);
GtkButton* operation_error_dialog_get_copy_button(OperationErrorDialog* dialog);

namespace vesk {

// Where a failure's report stays for the user: only in its toast, or also
// on the window's page, with a Details of the page's own (the wizard's
// status line).
enum class ReportKept { InToast, OnPage };

// Shows in `overlay` a failure toast with the report's heading (shown
// literally) and a "Details" button; each click opens a new
// OperationErrorDialog with the report over `window`. A failure toast with
// the same heading still up or queued takes this report in place of its
// own and is shown in front again; a failure with another heading gets a
// toast of its own (toast_slots.hpp). Kept `OnPage`, the toast goes after
// the default time and says nothing to assistive technologies (the page's
// line is heard instead). The toast keeps the report until the overlay lets
// it go, but holds `window` only weakly: a click after the window is gone
// does nothing. Gives the toast (a new reference). Main thread.
Ref<AdwToast> show_failure_toast(VeskToastOverlay* overlay, GtkWindow* window,
                                 const FailureReport& report,
                                 ReportKept kept = ReportKept::InToast);

// Opens a new OperationErrorDialog with the report over `window`, as the
// failure toast's "Details" does; when it closes, the focus goes back to
// the widget that had it when it opened (the button that opened it). Main
// thread.
void open_failure_report(const FailureReport& report, GtkWindow* window);

} // namespace vesk
