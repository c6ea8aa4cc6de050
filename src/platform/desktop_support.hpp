// Small pieces the desktop backends share: the session bus, error wording,
// desktop entry files, the generic components and the failure conversion.
#pragma once

#include "failures/apply_error.hpp"
#include "commands/command_runner.hpp"
#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/key_chord.hpp"
#include "platform/desktop_ports.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The shared session-bus connection, fetched synchronously. A failure is
// Unreachable with "the session bus: {GLib message}". Main thread.
vesk::expected<Ref<GDBusConnection>, ActivationError> connect_session_bus();

// Unreachable with "{context}: {error message}".
ActivationError format_context_error(const std::string& context, const GlibError& error);

// The part of a desktop entry file the program reads.
struct DesktopEntry {
  std::string exec; // as written, field codes included
  std::string name; // localised for the current locale

  bool operator==(const DesktopEntry&) const = default;
};

// Reads an application entry: the path must end in ".desktop", load as a
// key file, have Type=Application and both Exec and Name; else nothing.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& path);

// The entry of the first directory in which `file_name` is a regular file
// (links followed), even when that file is no valid entry; else nothing.
std::optional<DesktopEntry> find_desktop_entry(const std::string& file_name,
                                               const std::vector<std::filesystem::path>& dirs);

// The components of a desktop the program does not know: none at all.
class GenericComponents final : public DesktopComponents {
public:
  std::vector<DesktopComponent> components() override { return {}; }
  Task<DesktopComponentStatus> status(std::string id) override;
  Task<vesk::expected<void, DesktopComponentError>> set_up(std::string id) override;
};

// The set-up wizard's view of a failed component set-up. A command step
// that ran keeps its exit status and standard error, and shows the words it
// ran with (else those of its operation).
ApplyError describe_component_failure(const DesktopComponentError& error);

// The words of `request`: its executable, then its arguments.
std::vector<std::string> command_words(const CommandRequest& request);

// A Command step `operation` whose run of `request` failed with `error`
// (not cancelled): the message is the error's own text, the command is
// the request's words, and a program that ran and ended badly gives its
// exit status and standard error with it.
DesktopComponentError command_step_failure(std::string operation, const CommandRequest& request,
                                           const CommandError& error);

} // namespace vesk
