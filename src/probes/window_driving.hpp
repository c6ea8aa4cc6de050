// Driving real windows from outside them, for the self-checks and the UI
// tests alike: presenting a window and waiting until it shows, searching its
// widget tree, reading label texts, finding buttons and closing dialogs.
// Main thread, default main context; the caller's code interleaves with the
// windows only inside the waits (see main_loop_waits.hpp).
#pragma once

#include "probes/main_loop_waits.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Lets the windows catch up with what was done to them. What is ready runs,
// then every mapped window paints a frame begun after that, so that what was
// queued for layout by then is allocated however long a loaded machine keeps
// this process waiting; the context then runs what became ready. While that
// dispatched anything (a handler may queue a resize) or a frame clock was
// still updating (a transition or another tick callback runs), another
// frame is painted and the context drained again: settled is a painted
// frame with no animation in it and nothing ready after it, reached within
// `limit` (at the most; a frame already asked for is still waited for). No
// fixed time passes: a caller that needs the context quiet for a while (an
// idle or a timer started late) asks for `quiet`, which then runs the
// context without blocking until nothing has been dispatched for that long
// (what became ready during the quiet runs before it counts as settled).
void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(0),
            std::chrono::milliseconds limit = std::chrono::seconds(2));

// settle() with no quiet, for `limit` at the most.
void settle_within(std::chrono::milliseconds limit);

// Presents `window` and iterates until it is mapped, then settles; false
// when it was not mapped before the deadline.
bool present_and_wait(GtkWindow* window,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Depth-first search (a widget before its children, children from the first
// one along the next-sibling chain, the widget itself included): the first
// widget satisfying `match`, or null. Borrowed: the tree owns what it finds,
// so a caller that turns the context before using it retains it first.
GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
// Every such widget, in the same order (borrowed).
std::vector<GtkWidget*> find_widgets(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
// The texts of every GtkLabel under `root`, in tree order.
std::vector<std::string> label_texts(GtkWidget* root);
// The first GtkButton under `root` whose label is exactly `label`, or null.
GtkWidget* find_button_labelled(GtkWidget* root, const std::string& label);
// A shown toast (type name "VeskToastWidget").
bool is_toast_widget(GtkWidget* widget);

// Until `window` shows no dialog (window_visible_dialog), force-closes
// `dialog` at most once per 100 ms, turning the context in between. True
// once the window shows none, false after `deadline`. `last_close` is the
// caller's record of the last force-close (none at first), updated here.
bool force_close_visible_dialog(GtkWindow* window, GtkWindow* dialog,
                                std::optional<std::chrono::steady_clock::time_point>& last_close,
                                std::chrono::milliseconds deadline = std::chrono::seconds(20));

} // namespace vesk
