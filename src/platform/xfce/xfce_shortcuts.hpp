// The dictation shortcut on XFCE: one command shortcut of the Xfconf channel
// "xfce4-keyboard-shortcuts", with the chord's other command and
// window-manager shortcuts as conflicts.
#pragma once

#include "platform/desktop_ports.hpp"
#include "platform/xfce/xfconf_client.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

inline constexpr std::string_view xfce_shortcuts_channel = "xfce4-keyboard-shortcuts";

// One shortcut of a root: the accelerator part of the property name and the
// text it runs (a command line, or a window-manager action name).
struct XfceShortcut {
  std::string accelerator;
  std::string value;

  bool operator==(const XfceShortcut&) const = default;
};

// The root of `base`'s shortcuts in effect: base + "/custom" when
// base + "/custom/override" is true, else base + "/default". A failed read is
// the error.
vesk::expected<std::string, ActivationError> resolve_xfce_shortcut_root(const XfconfClient& client,
                                                                        std::string_view base);

// The text shortcuts directly under `root` (not "override", nothing nested),
// in property-name order.
vesk::expected<std::vector<XfceShortcut>, ActivationError>
list_xfconf_commands(const XfconfClient& client, std::string_view root);

// The own bindings: the shortcuts under "/commands/custom" that run a toggle
// command, whatever the override flag says.
vesk::expected<std::vector<XfceShortcut>, ActivationError>
list_xfce_bindings(const XfconfClient& client);

// A command line's words for comparing it with a desktop entry's Exec:
// split with the shell's quoting rules, the program reduced to its file name,
// field codes ("%f", "%U", ...) dropped. None when it does not parse, is
// empty, or the program has no UTF-8 file name.
std::optional<std::vector<std::string>> exec_words(std::string_view command_line);

// The label of a window-manager action: a trailing "_key" removed and
// underscores turned into spaces ("close_window_key" gives "close window").
std::string xfwm_action_label(std::string_view action);

// GLib's user data directory and then its system data directories, each
// joined with "applications".
std::vector<std::filesystem::path> xfce_application_dirs();

// Every operation reads the channel afresh with blocking calls of at most
// 2000 ms each, on the thread that built it.
class XfceShortcuts final : public DesktopShortcuts {
public:
  XfceShortcuts(XfconfClient client, std::vector<std::filesystem::path> application_dirs)
      : client_(std::move(client)), application_dirs_(std::move(application_dirs)) {}

  vesk::expected<std::optional<std::string>, ActivationError> current_shortcut() override;
  vesk::expected<std::optional<std::string>, ActivationError> bound_command() override;
  vesk::expected<void, ActivationError> bind(const std::string& accelerator,
                                             const ShortcutEntry& entry) override;
  vesk::expected<void, ActivationError> unbind() override;
  vesk::expected<std::vector<Conflict>, ActivationError>
  conflicts(const std::string& accelerator) override;
  vesk::expected<void, ActivationError> release(const Conflict& conflict) override;
  Subscription watch(std::function<void()> changed) override;

  // Success when the command shortcuts in effect are the user's, which
  // xfsettingsd turns on when it first sets up the keyboard shortcuts: only
  // then is there a root to bind under (Unreachable otherwise, or the read's
  // error).
  vesk::expected<void, ActivationError> check_set_up() const;

  // The name of the application whose desktop entry runs `command`: the
  // first entry whose Exec has the same words; for a one-word command, else
  // the first entry whose Exec starts with that program. Directories in
  // order, each one's entries sorted by path; unreadable ones are skipped.
  std::optional<std::string> desktop_entry_label(const std::string& command) const;

  const XfconfClient& client() const { return client_; }

private:
  XfconfClient client_;
  std::vector<std::filesystem::path> application_dirs_;
};

// The XFCE shortcut port on the session bus; calls nothing on the bus yet.
// Fails only when the session bus cannot be reached (Unreachable).
vesk::expected<std::shared_ptr<XfceShortcuts>, ActivationError> open_xfconf_shortcuts();

} // namespace vesk
