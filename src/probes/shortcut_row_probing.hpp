// What the probes that drive a shortcut row read and send: the thread's
// shortcut port, whether a row is capturing, its subtitle and key caps, and
// key presses delivered to the capture's key controller. Main thread.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "platform/desktop_ports.hpp"
#include "ui/vesk_page.hpp"

#include <adwaita.h>

#include <memory>
#include <optional>
#include <string>

namespace vesk {

// The shortcut port of this thread's platform, shared; none when the
// platform has no shortcut service.
std::shared_ptr<DesktopShortcuts> current_platform_object();

// True when `button` is not mapped and the page's capture_cancel is.
bool vesk_page_is_capturing(GtkWidget* button, VeskPage* page);

// The subtitle of the page's shortcut_row; empty when unset.
std::string read_action_row_subtitle(VeskPage* page);

// The direct children of a key-cap box read in order: a label styled
// "keycap" and "compact" gives its text, a label reading exactly "+" gives
// " + ", any other child its type name between angle brackets. The caps of
// Ctrl+Alt+D read "Ctrl + Alt + D".
std::string collect_key_cap_texts(GtkWidget* box);

// Emits "key-pressed" (key code 0) on the first key controller of `window`
// that runs in the capture phase, then turns the loop until quiet. Without
// such a controller nothing is emitted.
void send_synthetic_key_press(GtkWindow* window, guint keyval, GdkModifierType state);

// An optional text as the probes' sentences print it: None, or Some(…)
// around the quoted text.
std::string format_optional_text(const std::optional<std::string>& text);

} // namespace vesk
