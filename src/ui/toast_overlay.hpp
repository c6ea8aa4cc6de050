// A content widget with toasts along its bottom edge, one shown at a time:
// the program's own display of AdwToast. Where AdwToastOverlay lays its
// toasts over the content, this one keeps the content above them (it
// scrolls within what is left), so that a toast never hides a control or
// a line of text: a narrow window with large text has no room beside a
// toast to spare. libadwaita 1.2's AdwToastOverlay
// frees a toast while the toast's hide animation still runs (a crash inside
// the frame clock when toasts are dismissed while others arrive), so the
// program never hands it a toast; AdwToast stays the description callers
// build (title, button label, action, time-out, priority).
//
// The toast widget has the CSS name "toast", so libadwaita's style sheet
// draws it as it draws its own: the title (markup, as AdwToast's title is),
// the button when the toast has a button label, and a close button. It
// shows and hides with a GtkRevealer (GTK's own transition); a hidden toast
// and the next one's arrival are handled from the main loop, never from
// inside a toast's or the overlay's own signal handling.
#pragma once

#include <adwaita.h>

#include <memory>

G_BEGIN_DECLS

#define VESK_TYPE_TOAST_OVERLAY (vesk_toast_overlay_get_type())
G_DECLARE_FINAL_TYPE(VeskToastOverlay, vesk_toast_overlay, VESK, TOAST_OVERLAY, GtkWidget)

#define VESK_TYPE_TOAST_WIDGET (vesk_toast_widget_get_type())
G_DECLARE_FINAL_TYPE(VeskToastWidget, vesk_toast_widget, VESK, TOAST_WIDGET, GtkWidget)

G_END_DECLS

// In templates: <object class="VeskToastOverlay"> with its content in the
// "child" property.
GtkWidget* vesk_toast_overlay_new();
GtkWidget* vesk_toast_overlay_get_child(VeskToastOverlay* overlay); // borrowed, may be null
void vesk_toast_overlay_set_child(VeskToastOverlay* overlay, GtkWidget* child);

// Takes `toast` (transfer full, as adw_toast_overlay_add_toast does). It is
// shown at once when no other toast is up, else queued, the rest in the
// order added. A high-priority toast is shown at once, as libadwaita's
// documentation has it, pushing the shown one back to the front of the
// queue; when several wait, the newest high-priority one is next. A shown
// toast goes when it is dismissed (vesk_toast_dismiss: its close button,
// its button and its time-out do that); a queued one dismissed is dropped
// from the queue. A shown toast without a time-out also steps aside for an
// arriving toast that has one. No toast steps aside while the pointer or
// the focus is in it: the arriving one waits at the front of the queue and
// shows after it. The time-out of a shown toast waits while the pointer or
// the focus is in it; the toast is the last of the overlay's Tab stops.
// Adding a toast already in the overlay does nothing.
void vesk_toast_overlay_add_toast(VeskToastOverlay* overlay, AdwToast* toast);

// `toast`, which the overlay holds, is given anew: its text was rewritten,
// or what it says happened again. Shown, it is said again to assistive
// technologies (a change of its title is said again in any case); queued,
// it goes where a toast just added goes, and shows at once when that toast
// would. Held by no overlay, nothing happens.
void vesk_toast_overlay_renew(VeskToastOverlay* overlay, AdwToast* toast);

// The overlay shows `toast` without saying it to assistive technologies,
// new or rewritten: its maker has them hear the same thing elsewhere (the
// line of the page that keeps the failure). Set before it is added.
void vesk_toast_set_quiet(AdwToast* toast);

// Dismisses `toast`: emits its "dismissed" signal when one of our overlays
// holds it (shown or queued), else does nothing. adw_toast_dismiss is no
// use here: libadwaita 1.2 emits "dismissed" only for a toast its own
// overlay holds.
void vesk_toast_dismiss(AdwToast* toast);

// The toast shown now (borrowed; null when none is up or the shown one is
// hiding), and how many wait behind it.
AdwToast* vesk_toast_overlay_get_shown_toast(VeskToastOverlay* overlay);
// What the toast slots (toast_slots.hpp) keep for this overlay: owned by the
// overlay and dropped first in its dispose. Empty until they set it.
std::shared_ptr<void>& vesk_toast_overlay_slot_state(VeskToastOverlay* overlay);
guint vesk_toast_overlay_get_queued(VeskToastOverlay* overlay);

// The toast a toast widget shows (borrowed; null once the widget is disposed).
AdwToast* vesk_toast_widget_get_toast(VeskToastWidget* widget);
