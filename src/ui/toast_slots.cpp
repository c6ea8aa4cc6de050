// The overlay's toast slots: one live message, and one live failure toast
// per heading, rewritten in place.
#include "ui/toast_slots.hpp"

#include "ui/ui_helpers.hpp"

#include <list>
#include <utility>

namespace vesk {
namespace {

// One toast's slot, owned by the overlay (its slot state, dropped in its
// dispose). The toast holds only the slot's address in its two handlers;
// both are disconnected when the toast is dismissed or the slot goes first.
struct ToastSlot {
  Ref<AdwToast> toast; // the live toast; none once it was dismissed
  std::string title;   // what it says, as given (unescaped)
  gulong dismissed_handler = 0;
  gulong clicked_handler = 0;
  std::function<void()> on_button;

  ToastSlot() = default;
  ToastSlot(const ToastSlot&) = delete;
  ToastSlot& operator=(const ToastSlot&) = delete;
  ~ToastSlot() { let_go(); }

  void let_go() {
    if (!toast)
      return;
    g_signal_handler_disconnect(toast.get(), dismissed_handler);
    g_signal_handler_disconnect(toast.get(), clicked_handler);
    dismissed_handler = clicked_handler = 0;
    toast.reset();
  }
};

// The overlay's slots: the message's, and the failures' (a list, so that
// a slot keeps its address while others come and go).
struct ToastSlots {
  ToastSlot notice;
  std::list<ToastSlot> failures;
};

ToastSlots& slots_of(VeskToastOverlay* overlay) {
  std::shared_ptr<void>& state = vesk_toast_overlay_slot_state(overlay);
  if (!state)
    state = std::make_shared<ToastSlots>();
  return *static_cast<ToastSlots*>(state.get());
}

// The slot a toast of `kind` saying `title` takes: the message's one; the
// failure toast that says the same heading (the same operation failed
// again: its newer report replaces the older), else a new one. Slots whose
// toast has gone are dropped first; none of them runs a handler now, as a
// toast's button has run before its toast is dismissed.
ToastSlot& slot_for(VeskToastOverlay* overlay, ToastKind kind, std::string_view title) {
  ToastSlots& slots = slots_of(overlay);
  switch (kind) {
  case ToastKind::Notice:
    return slots.notice;
  case ToastKind::Failure:
  case ToastKind::KeptFailure:
    break;
  }
  std::erase_if(slots.failures, [](const ToastSlot& slot) { return !slot.toast; });
  for (ToastSlot& slot : slots.failures)
    if (slot.title == title)
      return slot;
  return slots.failures.emplace_back();
}

void on_dismissed(AdwToast*, gpointer data) {
  static_cast<ToastSlot*>(data)->let_go();
}

void on_button_clicked(AdwToast*, gpointer data) {
  // A copy: the button's work may show another toast of this kind.
  const std::function<void()> run = static_cast<ToastSlot*>(data)->on_button;
  if (run)
    run();
}

void dress(AdwToast* toast, std::string_view title, const std::optional<std::string>& button) {
  // A toast's title is markup.
  adw_toast_set_title(toast, escape_markup(title).c_str());
  adw_toast_set_button_label(toast, button ? button->c_str() : nullptr);
}

} // namespace

Ref<AdwToast> show_slot_toast(VeskToastOverlay* overlay, ToastKind kind, std::string_view title,
                              std::optional<std::string> button, std::function<void()> on_button) {
  ToastSlot& slot = slot_for(overlay, kind, title);
  slot.on_button = button ? std::move(on_button) : std::function<void()>();
  slot.title = std::string(title);
  if (slot.toast) {
    dress(slot.toast, title, button);
    // Heard again, and in front again, even when its text stays the same.
    vesk_toast_overlay_renew(overlay, slot.toast);
    return slot.toast;
  }
  Ref<AdwToast> toast = adopt(adw_toast_new(""));
  dress(toast, title, button);
  switch (kind) {
  case ToastKind::Notice:
    break;
  case ToastKind::Failure:
    // A failure waits for its reader: a keyboard user who hears of it goes
    // through the window's Tab stops to reach its Details, which takes
    // longer than any time-out allows. It goes when the user closes it or
    // opens the report; meanwhile the overlay lets timed messages show in
    // front of it.
    adw_toast_set_timeout(toast, 0);
    [[fallthrough]];
  case ToastKind::KeptFailure:
    // The newest failure shows first; older ones wait behind it, each with
    // its own report, until the user has closed the ones in front.
    adw_toast_set_priority(toast, ADW_TOAST_PRIORITY_HIGH);
    break;
  }
  if (kind == ToastKind::KeptFailure)
    vesk_toast_set_quiet(toast);
  slot.dismissed_handler =
      g_signal_connect(toast.get(), "dismissed", G_CALLBACK(on_dismissed), &slot);
  slot.clicked_handler =
      g_signal_connect(toast.get(), "button-clicked", G_CALLBACK(on_button_clicked), &slot);
  slot.toast = toast;
  // The overlay takes a reference of its own.
  vesk_toast_overlay_add_toast(overlay, static_cast<AdwToast*>(g_object_ref(toast.get())));
  return toast;
}

} // namespace vesk
