// The issue report's clipboard fallback and browser launch.
#include "ui/issue_report.hpp"

#include "diagnostics/issue_report.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/uri_launcher.hpp"

#include <glib/gi18n-lib.h>

#include <utility>

namespace vesk {

// Both widgets arrive as weak references and the text by value, so the suspended coroutine depends
// on nothing its caller must keep alive. The steps run in order: plan, clipboard if needed,
// launch, result.
Task<void> open_issue_report(WeakRef<GtkWindow> window, WeakRef<VeskToastOverlay> toasts,
                             std::string report_text) {
  IssueReportPlan plan = plan_issue_report(report_text);
  vesk::expected<void, GlibError> launch;
  {
    // This strong reference lasts across the co_await and is released at the closing brace, before
    // the result is reported.
    Ref<GtkWindow> parent = window.get();
    if (!parent)
      co_return;
    if (plan.through_clipboard) {
      gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(parent.get())),
                             report_text.c_str());
      if (Ref<VeskToastOverlay> overlay = toasts.get())
        add_text_toast(overlay, _("Diagnostics copied. Paste them into the issue."));
    }
    launch = co_await launch_uri(parent, std::move(plan.address));
  }
  // Looked up again rather than kept from above, because the overlay may go while the launch is
  // pending.
  if (Ref<VeskToastOverlay> overlay = toasts.get())
    browser_launch_finished(overlay, launch);
}

void browser_launch_finished(VeskToastOverlay* toasts,
                             const vesk::expected<void, GlibError>& launch) {
  if (!launch)
    add_text_toast(toasts, _("Could not open the web browser"));
}

} // namespace vesk
