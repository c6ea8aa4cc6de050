// A storm of failure toasts and dismissals for scripts/toast-storm; not a
// test. Failures (with "Details") and plain messages arrive in bursts every
// few milliseconds while a simulated user presses the shown toast's Details
// or close button, closes the reports it opens, and now and then closes the
// window and opens a new one. It ends after SECONDS and prints what it did;
// a crash shows as a signal or a sanitizer report.
//
//   toast-storm SECONDS [MODE] [SEED]
//
// MODE is how the toasts reach which overlay. The program's own overlay
// (ui/toast_overlay.hpp):
//   slots             the program's own way (ui/toast_slots.hpp): one toast
//                     per kind, rewritten while it is up
//   slots-live        as slots, but the simulated user presses only the
//                     buttons of a toast that is still up, never those of
//                     one on its way out (dismissed, hiding)
//   slots-reentrant   as slots, and a failure arriving while a dismissal is
//                     handled (from the "dismissed" signal)
//   queue             a new toast for every failure and message, queued by
//                     the overlay, every tenth failure of high priority, short
//                     time-outs, the program dismissing toasts it holds, and
//                     while a dismissal is handled a failure arriving and
//                     another toast dismissed
// libadwaita 1.2's AdwToastOverlay, which the program no longer uses:
//   direct            a new toast for every failure and message, queued by
//                     the overlay (how the program showed them once)
//   direct-dismiss    as direct, and the program dismissing toasts it holds,
//                     shown or queued (as code that replaces a toast by
//                     dismissing it)
//   direct-high       as direct-dismiss, every tenth failure of high
//                     priority
//   direct-reentrant  as direct-dismiss, and while the overlay handles a
//                     dismissal (from the "dismissed" signal) a failure
//                     arrives and another toast is dismissed
#include "failures/failure_report.hpp"
#include "platform-core/glib_ptr.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/toast_overlay.hpp"
#include "ui/toast_slots.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/visible_dialog.hpp"

#include <adwaita.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

enum class Mode {
  Slots,
  SlotsLive,
  SlotsReentrant,
  Queue,
  Direct,
  DirectDismiss,
  DirectHigh,
  DirectReentrant
};

struct Storm {
  Mode mode = Mode::Slots;
  GRand* random = nullptr;
  GMainLoop* loop = nullptr;
  GtkWindow* window = nullptr;           // owned by GTK's window list
  GtkWidget* overlay = nullptr;          // borrowed: inside the window
  std::set<AdwToast*> live;              // added to an overlay, not yet dismissed
  std::vector<vesk::Ref<AdwToast>> held; // direct modes: what the program keeps
  std::size_t most_live = 0;
  unsigned long failures = 0, messages = 0, closed = 0, dismissed = 0, windows = 0;
  std::size_t reports = 0;
};

Storm storm;

// Whether the mode drives libadwaita's overlay rather than the program's.
bool on_libadwaita() {
  return storm.mode == Mode::Direct || storm.mode == Mode::DirectDismiss ||
         storm.mode == Mode::DirectHigh || storm.mode == Mode::DirectReentrant;
}

bool with_slots() {
  return storm.mode == Mode::Slots || storm.mode == Mode::SlotsLive ||
         storm.mode == Mode::SlotsReentrant;
}

// Modes where the program dismisses toasts it holds and a dismissal brings
// more work.
bool dismisses() {
  return storm.mode == Mode::DirectDismiss || storm.mode == Mode::DirectHigh ||
         storm.mode == Mode::DirectReentrant || storm.mode == Mode::Queue;
}

bool reentrant() {
  return storm.mode == Mode::DirectReentrant || storm.mode == Mode::SlotsReentrant ||
         storm.mode == Mode::Queue;
}

void add_to_overlay(AdwToast* toast) {
  if (on_libadwaita())
    adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(storm.overlay), toast);
  else
    vesk_toast_overlay_add_toast(VESK_TOAST_OVERLAY(storm.overlay), toast);
}

int chance(int n) {
  return g_rand_int_range(storm.random, 0, n) == 0;
}

void forget(gpointer toast, GObject*) {
  storm.live.erase(static_cast<AdwToast*>(toast));
}

void on_dismissed(AdwToast* toast, gpointer);

// Counts `toast` as in the overlay until it is dismissed or freed.
void track(AdwToast* toast) {
  if (storm.live.contains(toast))
    return;
  storm.live.insert(toast);
  storm.most_live = std::max(storm.most_live, storm.live.size());
  g_signal_connect(toast, "dismissed", G_CALLBACK(on_dismissed), nullptr);
  g_object_weak_ref(G_OBJECT(toast), forget, toast);
}

vesk::FailureReport next_report() {
  const std::string n = std::to_string(++storm.failures);
  return {"Could not switch the model (" + n + ")", "The model stayed as it was.",
          "Command: drup connect\nExit status: 1\nStandard error: refused " + n};
}

void open_report(AdwToast*, gpointer data) {
  const auto* report = static_cast<const vesk::FailureReport*>(data);
  OperationErrorDialog* dialog =
      operation_error_dialog_new(report->heading, report->summary, report->details);
  alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(storm.window));
}

// A failure as the program showed it before: a toast of its own each time.
void add_direct_failure(bool high) {
  auto* report = new vesk::FailureReport(next_report());
  AdwToast* toast = adw_toast_new(vesk::escape_markup(report->heading).c_str());
  adw_toast_set_button_label(toast, "Details");
  if (high)
    adw_toast_set_priority(toast, ADW_TOAST_PRIORITY_HIGH);
  // Short time-outs (none, 1 or 2 s) put more dismissals on the overlay's
  // own timers.
  if (storm.mode == Mode::DirectReentrant || storm.mode == Mode::Queue)
    adw_toast_set_timeout(toast, g_rand_int_range(storm.random, 0, 3));
  g_signal_connect_data(
      toast, "button-clicked", G_CALLBACK(open_report), report,
      [](gpointer data, GClosure*) { delete static_cast<vesk::FailureReport*>(data); },
      G_CONNECT_DEFAULT);
  track(toast);
  storm.held.push_back(vesk::retain(toast));
  add_to_overlay(toast);
}

// The program dismisses one of the toasts it holds, shown or queued, other
// than `except`; it keeps holding it.
void dismiss_held(AdwToast* except = nullptr) {
  if (storm.held.empty())
    return;
  const std::size_t i = g_rand_int_range(storm.random, 0, storm.held.size());
  const vesk::Ref<AdwToast> toast = storm.held[i];
  if (toast.get() == except)
    return;
  ++storm.dismissed;
  if (on_libadwaita())
    adw_toast_dismiss(toast);
  else
    vesk_toast_dismiss(toast);
}

void show_failure();

void on_dismissed(AdwToast* toast, gpointer) {
  storm.live.erase(toast);
  if (storm.mode == Mode::SlotsReentrant && storm.overlay && chance(2))
    show_failure();
  if ((storm.mode == Mode::DirectReentrant || storm.mode == Mode::Queue) && storm.overlay) {
    if (chance(2))
      add_direct_failure(false);
    dismiss_held(toast);
  }
}

void show_failure() {
  switch (storm.mode) {
  case Mode::Slots:
  case Mode::SlotsLive:
  case Mode::SlotsReentrant:
    track(vesk::show_failure_toast(VESK_TOAST_OVERLAY(storm.overlay), storm.window, next_report()));
    break;
  case Mode::Direct:
  case Mode::DirectDismiss:
  case Mode::DirectReentrant:
    add_direct_failure(false);
    break;
  case Mode::DirectHigh:
  case Mode::Queue:
    add_direct_failure(storm.failures % 10 == 9);
    break;
  }
}

void show_message() {
  ++storm.messages;
  const char* text = chance(2) ? "Wait for the current change to finish." : "Diagnostics copied";
  if (with_slots()) {
    // What add_text_toast does, keeping the toast to count it.
    track(vesk::show_slot_toast(VESK_TOAST_OVERLAY(storm.overlay), vesk::ToastKind::Notice, text));
    return;
  }
  AdwToast* toast = adw_toast_new(text);
  track(toast);
  storm.held.push_back(vesk::retain(toast));
  add_to_overlay(toast);
}

void build_window() {
  storm.window = GTK_WINDOW(adw_window_new());
  gtk_window_set_default_size(storm.window, 900, 640);
  if (on_libadwaita()) {
    storm.overlay = adw_toast_overlay_new();
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(storm.overlay), gtk_label_new("Vesk Settings"));
  } else {
    storm.overlay = vesk_toast_overlay_new();
    vesk_toast_overlay_set_child(VESK_TOAST_OVERLAY(storm.overlay), gtk_label_new("Vesk Settings"));
  }
  adw_window_set_content(ADW_WINDOW(storm.window), storm.overlay);
  gtk_window_present(storm.window);
  ++storm.windows;
}

gboolean on_arrivals(gpointer) {
  for (int n = g_rand_int_range(storm.random, 0, 4); n > 0; --n)
    show_failure();
  if (chance(4))
    show_message();
  return G_SOURCE_CONTINUE;
}

// Each toast widget under `widget`: libadwaita's are the overlay's own
// children, the program's sit in revealers.
void collect_toast_widgets(GtkWidget* widget, std::vector<GtkWidget*>& found) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    const char* type = G_OBJECT_TYPE_NAME(child);
    if (std::strcmp(type, "AdwToastWidget") == 0 || std::strcmp(type, "VeskToastWidget") == 0)
      found.push_back(child);
    else if (GTK_IS_REVEALER(child))
      collect_toast_widgets(child, found);
  }
}

// Whether the toast widget's toast is still up (not dismissed).
bool shows_live_toast(GtkWidget* widget) {
  if (VESK_IS_TOAST_WIDGET(widget)) {
    AdwToast* toast = vesk_toast_widget_get_toast(VESK_TOAST_WIDGET(widget));
    return toast && storm.live.contains(toast);
  }
  // libadwaita's toast widget has its toast as a property.
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "toast")) {
    std::fputs("toast-storm: this libadwaita's toast widget has no toast property\n", stderr);
    std::exit(2);
  }
  AdwToast* toast = nullptr;
  g_object_get(widget, "toast", &toast, nullptr);
  const bool up = toast && storm.live.contains(toast);
  g_clear_object(&toast);
  return up;
}

// The buttons of the toasts shown now: each one's own button when it has
// one, then its close button.
std::vector<GtkWidget*> shown_toast_buttons() {
  std::vector<GtkWidget*> toasts;
  collect_toast_widgets(storm.overlay, toasts);
  std::vector<GtkWidget*> buttons;
  for (GtkWidget* toast : toasts) {
    if (storm.mode == Mode::SlotsLive && !shows_live_toast(toast))
      continue;
    for (GtkWidget* part = gtk_widget_get_first_child(toast); part;
         part = gtk_widget_get_next_sibling(part))
      if (GTK_IS_BUTTON(part) && gtk_widget_get_visible(part))
        buttons.push_back(part);
  }
  return buttons;
}

void close_reports() {
  GListModel* toplevels = gtk_window_get_toplevels();
  std::vector<vesk::Ref<GtkWindow>> reports;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    vesk::Ref<GtkWindow> window =
        vesk::adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
    if (VESK_IS_OPERATION_ERROR_DIALOG(window.get()))
      reports.push_back(std::move(window));
  }
  storm.reports += reports.size();
  for (const auto& report : reports)
    gtk_window_destroy(report);
}

gboolean on_user(gpointer) {
  if (chance(3)) {
    const std::vector<GtkWidget*> buttons = shown_toast_buttons();
    if (!buttons.empty()) {
      GtkWidget* button = buttons[g_rand_int_range(storm.random, 0, buttons.size())];
      ++storm.closed;
      gtk_widget_activate(button);
    }
  }
  if (dismisses() && chance(3))
    dismiss_held();
  // What the program keeps of its toasts stays small.
  if (storm.held.size() > 200)
    storm.held.erase(storm.held.begin(), storm.held.begin() + 100);
  if (chance(20))
    close_reports();
  // The overlay's queue is freed when its window goes: a damaged queue shows
  // there, so the re-entrant storms close their windows far more often.
  if (chance(reentrant() ? 30 : 300)) {
    // A window closed with toasts up and more on their way: while it goes,
    // the overlay dismisses its toasts, and in the re-entrant storms each
    // dismissal brings another failure (and, without slots, another
    // dismissal).
    close_reports();
    GtkWindow* closing = storm.window;
    gtk_window_close(closing);
    storm.window = nullptr;
    storm.overlay = nullptr;
    storm.live.clear();
    storm.held.clear();
    build_window();
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_end(gpointer) {
  g_main_loop_quit(storm.loop);
  return G_SOURCE_REMOVE;
}

const char* mode_name(Mode mode) {
  switch (mode) {
  case Mode::Slots:
    return "slots";
  case Mode::SlotsLive:
    return "slots-live";
  case Mode::SlotsReentrant:
    return "slots-reentrant";
  case Mode::Queue:
    return "queue";
  case Mode::Direct:
    return "direct";
  case Mode::DirectDismiss:
    return "direct-dismiss";
  case Mode::DirectHigh:
    return "direct-high";
  case Mode::DirectReentrant:
    return "direct-reentrant";
  }
  return "";
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fputs("usage: toast-storm SECONDS "
               "[slots|slots-live|slots-reentrant|queue|direct|direct-dismiss|direct-high|"
               "direct-reentrant] "
               "[SEED]\n",
               stderr);
    return 2;
  }
  const unsigned seconds = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  if (argc > 2) {
    bool known = false;
    for (Mode mode : {Mode::Slots, Mode::SlotsLive, Mode::SlotsReentrant, Mode::Queue, Mode::Direct,
                      Mode::DirectDismiss, Mode::DirectHigh, Mode::DirectReentrant})
      if (std::strcmp(argv[2], mode_name(mode)) == 0) {
        storm.mode = mode;
        known = true;
      }
    if (!known) {
      std::fprintf(stderr, "toast-storm: unknown mode %s\n", argv[2]);
      return 2;
    }
  }
  const guint32 seed =
      argc > 3 ? static_cast<guint32>(std::strtoul(argv[3], nullptr, 10)) : g_random_int();
  storm.random = g_rand_new_with_seed(seed);
  gtk_init();
  adw_init();
  vesk::ensure_ui_resources();
  storm.loop = g_main_loop_new(nullptr, FALSE);
  build_window();
  const guint arrivals = g_timeout_add(3, on_arrivals, nullptr);
  const guint user = g_timeout_add(7, on_user, nullptr);
  g_timeout_add_seconds(seconds, on_end, nullptr);
  g_main_loop_run(storm.loop);
  g_source_remove(arrivals);
  g_source_remove(user);

  close_reports();
  GtkWindow* last = storm.window;
  storm.window = nullptr;
  storm.overlay = nullptr;
  storm.held.clear();
  gtk_window_destroy(last);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::printf("toast storm (%s, seed %u, %u s): %lu failures, %lu messages, %lu presses on a "
              "toast's buttons, %lu dismissed by the program, %zu reports opened, %lu windows; "
              "at most %zu toasts in an overlay at once\n",
              mode_name(storm.mode), seed, seconds, storm.failures, storm.messages, storm.closed,
              storm.dismissed, storm.reports, storm.windows, storm.most_live);
  g_main_loop_unref(storm.loop);
  g_rand_free(storm.random);
  return 0;
}
