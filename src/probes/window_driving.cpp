// Presenting, searching and closing windows from outside them.
#include "probes/window_driving.hpp"

#include "platform-core/glib_ptr.hpp"
#include "ui/visible_dialog.hpp"

#include <algorithm>
#include <cstring>

namespace vesk {
namespace {

void search(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match,
            std::vector<GtkWidget*>& found, bool first_only) {
  if (match(widget)) {
    found.push_back(widget);
    if (first_only)
      return;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    search(child, match, found, first_only);
    if (first_only && !found.empty())
      return;
  }
}

// How long a window may take to paint a frame it was asked for. Only a
// display that never lets it paint comes near this, whatever the load.
constexpr std::chrono::milliseconds frame_deadline = std::chrono::seconds(10);

// Until each mapped window has painted a frame requested now: the root's
// layout phase runs in that frame, before its paint. True when any of those
// frames ran its update phase, which a frame clock runs only while it is
// updating (a tick callback or an animation is running): more frames follow
// by themselves.
bool await_painted_frames(std::chrono::milliseconds deadline) {
  struct Frame {
    Ref<GdkFrameClock> clock;
    gulong paint_handler = 0;
    gulong update_handler = 0;
    bool painted = false;
    bool updated = false;
  };
  std::vector<Frame> frames;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    Ref<GtkWidget> window = adopt(static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
    GdkFrameClock* clock =
        gtk_widget_get_mapped(window.get()) ? gtk_widget_get_frame_clock(window.get()) : nullptr;
    if (clock && std::none_of(frames.begin(), frames.end(),
                              [&](const Frame& frame) { return frame.clock.get() == clock; }))
      frames.push_back({retain(clock)});
  }
  for (Frame& frame : frames) {
    // Connected between two frames: an update seen before the paint is the
    // painted frame's own.
    frame.update_handler =
        g_signal_connect(frame.clock.get(), "update", G_CALLBACK(+[](GdkFrameClock*, Frame* f) {
                           if (!f->painted)
                             f->updated = true;
                         }),
                         &frame);
    frame.paint_handler =
        g_signal_connect(frame.clock.get(), "after-paint",
                         G_CALLBACK(+[](GdkFrameClock*, Frame* f) { f->painted = true; }), &frame);
    gdk_frame_clock_request_phase(frame.clock.get(), GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  }
  iterate_until(
      [&] {
        return std::all_of(frames.begin(), frames.end(),
                           [](const Frame& frame) { return frame.painted; });
      },
      deadline);
  bool updating = false;
  for (Frame& frame : frames) {
    g_signal_handler_disconnect(frame.clock.get(), frame.paint_handler);
    g_signal_handler_disconnect(frame.clock.get(), frame.update_handler);
    updating = updating || frame.updated;
  }
  return updating;
}

} // namespace

void settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_default();
  const gint64 start = g_get_monotonic_time();
  const gint64 end = start + limit.count() * 1000;
  // Runs what is ready (a context that never settles stays ready: up to
  // `end`); true when anything ran.
  const auto drain_until_end = [&] {
    bool ran = false;
    while (g_get_monotonic_time() < end && g_main_context_iteration(context, FALSE))
      ran = true;
    return ran;
  };
  // What is ready may queue a resize: it runs before the frames are asked
  // for (once: a context that never settles stays ready).
  g_main_context_iteration(context, FALSE);
  for (;;) {
    const bool animating = await_painted_frames(frame_deadline);
    const bool ran = drain_until_end();
    if ((!ran && !animating) || g_get_monotonic_time() >= end)
      break;
  }
  if (quiet.count() <= 0)
    return;
  gint64 last_activity = g_get_monotonic_time();
  while (g_get_monotonic_time() < end) {
    if (g_main_context_iteration(context, FALSE)) {
      last_activity = g_get_monotonic_time();
      continue;
    }
    if (g_get_monotonic_time() - last_activity >= quiet.count() * 1000) {
      // On a loaded machine the quiet may only be this process not having
      // run: what became ready meanwhile (an answer of the display server)
      // runs before the context counts as settled.
      if (g_main_context_iteration(context, FALSE)) {
        last_activity = g_get_monotonic_time();
        continue;
      }
      return;
    }
    g_usleep(1000);
  }
  // The limit may pass while the process does not run at all: what became
  // ready meanwhile runs once all the same.
  g_main_context_iteration(context, FALSE);
}

void settle_within(std::chrono::milliseconds limit) {
  settle(std::chrono::milliseconds(0), limit);
}

bool present_and_wait(GtkWindow* window, std::chrono::milliseconds deadline) {
  gtk_window_present(window);
  const bool mapped =
      iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, deadline);
  settle();
  return mapped;
}

GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> found;
  search(root, match, found, true);
  return found.empty() ? nullptr : found.front();
}

std::vector<GtkWidget*> find_widgets(GtkWidget* root,
                                     const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> found;
  search(root, match, found, false);
  return found;
}

std::vector<std::string> label_texts(GtkWidget* root) {
  std::vector<std::string> texts;
  for (GtkWidget* label : find_widgets(root, [](GtkWidget* w) { return GTK_IS_LABEL(w); }))
    texts.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
  return texts;
}

GtkWidget* find_button_labelled(GtkWidget* root, const std::string& label) {
  return find_widget(root, [&](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
           label == gtk_button_get_label(GTK_BUTTON(w));
  });
}

bool is_toast_widget(GtkWidget* widget) {
  return std::strcmp(G_OBJECT_TYPE_NAME(widget), "VeskToastWidget") == 0;
}

bool force_close_visible_dialog(GtkWindow* window, GtkWindow* dialog,
                                std::optional<std::chrono::steady_clock::time_point>& last_close,
                                std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  GMainContext* context = g_main_context_default();
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    if (!window_visible_dialog(window))
      return true;
    const Clock::time_point now = Clock::now();
    if (!last_close || now - *last_close >= std::chrono::milliseconds(100)) {
      force_close_dialog(dialog);
      last_close = now;
    }
    if (Clock::now() >= end)
      return false;
    if (!g_main_context_iteration(context, FALSE))
      g_usleep(1000);
  }
}

} // namespace vesk
