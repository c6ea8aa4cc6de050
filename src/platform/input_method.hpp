// The IBus input method on XFCE and KDE: whether it is installed, chosen and
// running, and its set-up (im-config on XFCE, ibus start on KDE).
#pragma once

#include "commands/command_runner.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/host_environment.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Whether some PATH directory, in order, holds a regular file (links
// followed) named "ibus-daemon".
bool ibus_installed(const HostEnvironment& environment);

// XFCE: the session's variables, else the choice recorded in .xinputrc.
// Reads files and the process list now; never fails. Main thread.
DesktopComponentStatus check_xfce_input_method(const HostEnvironment& environment);

// KDE: KWin's Wayland input method, else whether fcitx5 runs. Reads files
// and the process list now; never fails. Main thread.
DesktopComponentStatus check_kde_input_method(const HostEnvironment& environment);

// Sets IBus up unless it already is or something the program must not
// override stands in the way; on XFCE, run as root, it refuses before
// running anything, as im-config would choose for every user. Every
// failure is a Command step. The task owns its copies and waits only for
// the desktop's command. Main thread.
Task<vesk::expected<void, DesktopComponentError>>
set_up_input_method(HostDesktop desktop, HostEnvironment environment,
                    std::shared_ptr<CommandRunner> runner);

// "im-config -n ibus", then "im-config -w ibus" when the first fails for
// another reason than a missing im-config or a cancellation. A run that
// succeeds counts only when the status read after it (from `environment`)
// shows IBus chosen; otherwise the failure's message carries the first
// run's last output line (or its error). Never writes .xinputrc itself.
Task<vesk::expected<void, DesktopComponentError>>
run_im_config(HostEnvironment environment, std::shared_ptr<CommandRunner> runner);

// Whether KWin's Virtual Keyboard setting can pick IBus: some data
// directory's applications/ holds a desktop entry whose file name names
// IBus (in any case) and that sets X-KDE-Wayland-VirtualKeyboard=true.
// IBus 1.5.27, Debian 12's, ships none, and its "ibus start" knows no
// kde-wayland type: there IBus cannot become KWin's input method. Reads
// files now; never fails. Any thread.
bool ibus_offers_kwin_entry(const HostEnvironment& environment);

// Whether im-config would refuse to change home / ".xinputrc" ("manually
// managed"): the file is readable and does not carry im-config's signature
// (signed_by_im_config). Reads the file now; never fails.
bool xinputrc_left_alone_by_im_config(const std::filesystem::path& home_dir);

// What keeps the IBus set-up of `desktop` from succeeding here: on KDE, no
// entry for KWin (ibus_offers_kwin_entry); on XFCE, running as root, no
// im-config on PATH, or a .xinputrc that im-config leaves alone, in that
// order. None where it can succeed. Reads files now; never fails. Any
// thread.
std::optional<SetUpObstacle> input_method_set_up_obstacle(HostDesktop desktop,
                                                          const HostEnvironment& environment);

// "ibus start --type kde-wayland" with a time-out of 10 s.
Task<vesk::expected<void, DesktopComponentError>>
run_ibus_kde_setup(std::shared_ptr<CommandRunner> runner);

// The choice of home / ".xinputrc"; nothing when the file cannot be read as
// UTF-8 text or chooses nothing.
std::optional<std::string> read_xinputrc_choice(const std::filesystem::path& home_dir);

// The InputMethod of the first kwinrc, the user's before the system ones,
// that names one (an empty value included); unreadable files and files
// without one are passed over.
std::optional<std::string>
find_kwin_input_method(const std::filesystem::path& user_config_dir,
                       const std::vector<std::filesystem::path>& system_config_dirs);

} // namespace vesk
