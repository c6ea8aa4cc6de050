// The overlay's toast slots: one live toast per kind, rewritten in place.
#include "ui/toast_slots.hpp"

#include "ui/ui_helpers.hpp"

#include <utility>

namespace vesk {
namespace {

// One kind's slot, owned by the overlay (object data, freed with it). The
// toast holds only the slot's address in its two handlers; both are
// disconnected when the toast is dismissed or the slot goes first.
struct ToastSlot {
  AdwToastOverlay* overlay = nullptr; // the owner
  Ref<AdwToast> toast;                // the live toast; none once the overlay dismissed it
  gulong dismissed_handler = 0;
  gulong clicked_handler = 0;
  std::function<void()> on_button;
  guint pending_add = 0; // the idle source that hands `toast` to the overlay
  bool overlay_gone = false;

  ToastSlot() = default;
  ToastSlot(const ToastSlot&) = delete;
  ToastSlot& operator=(const ToastSlot&) = delete;
  ~ToastSlot() {
    cancel_add();
    let_go();
  }

  void cancel_add() {
    if (pending_add != 0)
      g_source_remove(pending_add);
    pending_add = 0;
  }

  void let_go() {
    if (!toast)
      return;
    g_signal_handler_disconnect(toast.get(), dismissed_handler);
    g_signal_handler_disconnect(toast.get(), clicked_handler);
    dismissed_handler = clicked_handler = 0;
    toast.reset();
  }
};

const char* slot_key(ToastKind kind) {
  switch (kind) {
  case ToastKind::Notice:
    return "vesk-notice-toast";
  case ToastKind::Failure:
    return "vesk-failure-toast";
  }
  return "vesk-notice-toast";
}

void on_overlay_destroyed(GtkWidget*, gpointer data) {
  auto* slot = static_cast<ToastSlot*>(data);
  slot->overlay_gone = true;
  slot->cancel_add();
}

ToastSlot& slot_of(AdwToastOverlay* overlay, ToastKind kind) {
  if (auto* slot = static_cast<ToastSlot*>(g_object_get_data(G_OBJECT(overlay), slot_key(kind))))
    return *slot;
  auto* slot = new ToastSlot;
  slot->overlay = overlay;
  g_object_set_data_full(G_OBJECT(overlay), slot_key(kind), slot,
                         [](gpointer data) { delete static_cast<ToastSlot*>(data); });
  g_signal_connect(overlay, "destroy", G_CALLBACK(on_overlay_destroyed), slot);
  return *slot;
}

// Hands the slot's toast to the overlay from the main loop itself, never
// from inside the overlay's or a toast's own handling (a failure may arrive
// while the overlay dismisses a toast or its window goes).
gboolean add_pending_toast(gpointer data) {
  auto* slot = static_cast<ToastSlot*>(data);
  slot->pending_add = 0;
  if (slot->toast && !slot->overlay_gone)
    // The overlay takes a reference of its own.
    adw_toast_overlay_add_toast(slot->overlay,
                                static_cast<AdwToast*>(g_object_ref(slot->toast.get())));
  return G_SOURCE_REMOVE;
}

// Runs inside the overlay's own handling of the dismissal: it touches only
// the slot, never the overlay, so nothing re-enters it.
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
  // AdwToast (libadwaita 1.2) always parses its title as markup.
  adw_toast_set_title(toast, escape_markup(title).c_str());
  adw_toast_set_button_label(toast, button ? button->c_str() : nullptr);
}

} // namespace

void flush_pending_toasts(AdwToastOverlay* overlay) {
  for (ToastKind kind : {ToastKind::Notice, ToastKind::Failure}) {
    auto* slot = static_cast<ToastSlot*>(g_object_get_data(G_OBJECT(overlay), slot_key(kind)));
    if (slot && slot->pending_add != 0) {
      slot->cancel_add();
      add_pending_toast(slot);
    }
  }
}

Ref<AdwToast> show_slot_toast(AdwToastOverlay* overlay, ToastKind kind, std::string_view title,
                              std::optional<std::string> button, std::function<void()> on_button) {
  ToastSlot& slot = slot_of(overlay, kind);
  slot.on_button = button ? std::move(on_button) : std::function<void()>();
  if (slot.toast) {
    dress(slot.toast, title, button);
    return slot.toast;
  }
  Ref<AdwToast> toast = adopt(adw_toast_new(""));
  dress(toast, title, button);
  slot.dismissed_handler =
      g_signal_connect(toast.get(), "dismissed", G_CALLBACK(on_dismissed), &slot);
  slot.clicked_handler =
      g_signal_connect(toast.get(), "button-clicked", G_CALLBACK(on_button_clicked), &slot);
  slot.toast = toast;
  if (!slot.overlay_gone)
    slot.pending_add = g_idle_add_full(G_PRIORITY_DEFAULT, add_pending_toast, &slot, nullptr);
  return toast;
}

} // namespace vesk
