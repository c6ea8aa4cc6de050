// The overlay's toast slots: one live toast per kind, rewritten in place.
#include "ui/toast_slots.hpp"

#include "ui/ui_helpers.hpp"

#include <utility>

namespace vesk {
namespace {

// One kind's slot, owned by the overlay (its slot state, dropped in its
// dispose). The toast holds only the slot's address in its two handlers;
// both are disconnected when the toast is dismissed or the slot goes first.
struct ToastSlot {
  Ref<AdwToast> toast; // the live toast; none once it was dismissed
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

// The overlay's two slots.
struct ToastSlots {
  ToastSlot notice;
  ToastSlot failure;
};

ToastSlot& slot_of(VeskToastOverlay* overlay, ToastKind kind) {
  std::shared_ptr<void>& state = vesk_toast_overlay_slot_state(overlay);
  if (!state)
    state = std::make_shared<ToastSlots>();
  auto& slots = *static_cast<ToastSlots*>(state.get());
  switch (kind) {
  case ToastKind::Notice:
    return slots.notice;
  case ToastKind::Failure:
    return slots.failure;
  }
  return slots.notice;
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
  ToastSlot& slot = slot_of(overlay, kind);
  slot.on_button = button ? std::move(on_button) : std::function<void()>();
  if (slot.toast) {
    dress(slot.toast, title, button);
    return slot.toast;
  }
  Ref<AdwToast> toast = adopt(adw_toast_new(""));
  dress(toast, title, button);
  // A failure waits for its reader: a keyboard user who hears of it goes
  // through the window's Tab stops to reach its Details, which takes longer
  // than any time-out allows. It goes when the user closes it or opens the
  // report; meanwhile the overlay lets timed messages show in front of it.
  if (kind == ToastKind::Failure)
    adw_toast_set_timeout(toast, 0);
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
