// The XFCE and KDE components: dispatch, and the HUD host's autostart entry,
// its running process and its start through the user's service manager.
#include "platform/host_components.hpp"

#include "platform/desktop_support.hpp"
#include "platform/input_method.hpp"

#include <glib.h>

#include <chrono>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Kind = DesktopComponentStatus::Kind;

constexpr const char* hud_host_process = "vesk-hud-host";
constexpr const char* hud_host_unit = "vesk-hud-host";
constexpr auto systemd_run_timeout = 30s;

std::filesystem::path autostart_path(const std::filesystem::path& config_dir) {
  return config_dir / "autostart" / hud_host_component_id;
}

bool is_regular_file_at(const std::filesystem::path& path) {
  std::error_code error;
  // The overload with an error code does not throw: a missing path or an unreadable directory
  // simply counts as no file.
  return std::filesystem::is_regular_file(path, error);
}

DesktopComponentError entry_refusal(std::string message) {
  return DesktopComponentError::step_failed(hud_host_component_id, std::move(message),
                                            FailedStepKind::Setting);
}

// The words of the system copy's Exec under shell quoting rules (no
// expansion; field codes stay words). Nothing when the copy is gone, does
// not load, has no Exec, or the value does not split.
std::optional<std::vector<std::string>> read_exec_words(const HostEnvironment& environment) {
  const std::optional<std::filesystem::path> entry = find_system_autostart_entry(environment);
  if (!entry)
    return std::nullopt;
  Ref<GKeyFile> file = adopt(g_key_file_new());
  if (!g_key_file_load_from_file(file, entry->c_str(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  // The key file's own escapes are resolved here, before the shell quoting is split below; the two
  // layers must be undone in this order.
  GCharPtr exec(
      g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  if (!exec)
    return std::nullopt;
  gchar** argv = nullptr;
  // Fails on text without any word as well, so a result has at least one word, the program. An
  // Exec of `host --name "a b"` gives the three words "host", "--name" and "a b".
  if (!g_shell_parse_argv(exec.get(), nullptr, &argv, nullptr))
    return std::nullopt;
  // Frees the array on return; the words are copied out of it first.
  StrvPtr owned(argv);
  std::vector<std::string> words;
  for (gchar** word = argv; *word; ++word)
    words.emplace_back(*word);
  return words;
}

Task<DesktopComponentStatus> unknown_status() {
  co_return DesktopComponentStatus::of(Kind::NotInstalled);
}

// The environment is taken by value so that the coroutine keeps its own copy; a reference could
// dangle by the time the task runs.
Task<DesktopComponentStatus> hud_host_status(HostEnvironment environment) {
  co_return check_hud_host_autostart(environment);
}

Task<DesktopComponentStatus> input_method_status(HostDesktop desktop, HostEnvironment environment) {
  co_return desktop == HostDesktop::Xfce ? check_xfce_input_method(environment)
                                         : check_kde_input_method(environment);
}

Task<vesk::expected<void, DesktopComponentError>> unknown_set_up(std::string id) {
  co_return vesk::unexpected(DesktopComponentError::unknown_component(std::move(id)));
}

} // namespace

HostComponents::HostComponents(HostDesktop desktop, std::shared_ptr<CommandRunner> runner,
                               HostEnvironment environment)
    : environment_(std::move(environment)), runner_(std::move(runner)), desktop_(desktop) {}

std::vector<DesktopComponent> HostComponents::components() {
  return {{ibus_component_id, DesktopComponentKind::InputMethod},
          {hud_host_component_id, DesktopComponentKind::StatusSurface}};
}

// Not a coroutine itself: it picks the task by id and returns it. An unknown id is reported as not
// installed, whereas set_up answers it with an error.
Task<DesktopComponentStatus> HostComponents::status(std::string id) {
  if (id == ibus_component_id)
    return input_method_status(desktop_, environment_);
  if (id == hud_host_component_id)
    return hud_host_status(environment_);
  return unknown_status();
}

Task<vesk::expected<void, DesktopComponentError>> HostComponents::set_up(std::string id) {
  if (id == ibus_component_id)
    return set_up_input_method(desktop_, environment_, runner_);
  if (id == hud_host_component_id)
    return start_hud_host(environment_, runner_);
  return unknown_set_up(std::move(id));
}

// Obstacles are looked for with the input method only; for the HUD host, set_up itself reports
// what stands in the way.
std::optional<SetUpObstacle> HostComponents::set_up_obstacle(const std::string& id) {
  if (id != ibus_component_id)
    return std::nullopt;
  return input_method_set_up_obstacle(desktop_, environment_);
}

std::shared_ptr<HostComponents> new_host_components(HostDesktop desktop,
                                                    std::shared_ptr<CommandRunner> runner) {
  // The environment is captured once, here, and every later call on the object works from that
  // copy.
  return std::make_shared<HostComponents>(desktop, std::move(runner),
                                          capture_input_method_environment());
}

std::optional<std::filesystem::path>
find_system_autostart_entry(const HostEnvironment& environment) {
  // The first directory that has the entry wins, so the order of system_config_dirs decides which
  // copy is read.
  for (const std::filesystem::path& dir : environment.system_config_dirs) {
    std::filesystem::path path = autostart_path(dir);
    if (is_regular_file_at(path))
      return path;
  }
  return std::nullopt;
}

// Answers false for a file that does not load, a missing Hidden key and a value that is no
// boolean, so only a clear "true" turns the entry off.
bool read_autostart_hidden(const std::filesystem::path& path) {
  Ref<GKeyFile> file = adopt(g_key_file_new());
  if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr))
    return false;
  ErrorSlot error;
  const gboolean hidden = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP,
                                                 G_KEY_FILE_DESKTOP_KEY_HIDDEN, error.out());
  return !error && hidden;
}

// The order of the tests sets which state wins: without a system copy the host counts as not
// installed even if a user copy exists, and a hidden entry counts as turned off even while the
// process runs.
DesktopComponentStatus check_hud_host_autostart(const HostEnvironment& environment) {
  const std::optional<std::filesystem::path> system_copy = find_system_autostart_entry(environment);
  if (!system_copy)
    return DesktopComponentStatus::of(Kind::NotInstalled);
  const std::filesystem::path user_copy = autostart_path(environment.user_config_dir);
  if ((is_regular_file_at(user_copy) && read_autostart_hidden(user_copy)) ||
      read_autostart_hidden(*system_copy))
    return DesktopComponentStatus::blocked(DesktopComponentBlock::TurnedOff);
  // Active means that the process is found now; an entry that is merely in place gives NotSetUp,
  // the state from which start_hud_host goes on.
  if (find_user_process(environment, hud_host_process))
    return DesktopComponentStatus::of(Kind::Active);
  return DesktopComponentStatus::of(Kind::NotSetUp);
}

// Checks the status again instead of relying on an earlier answer, so a host that is already
// running is a success and is not started twice.
Task<vesk::expected<void, DesktopComponentError>>
start_hud_host(HostEnvironment environment, std::shared_ptr<CommandRunner> runner) {
  const DesktopComponentStatus status = check_hud_host_autostart(environment);
  switch (status.kind) {
  case Kind::Active:
  case Kind::ActiveAfterLogin:
    co_return vesk::expected<void, DesktopComponentError>();
  case Kind::Blocked:
    co_return vesk::unexpected(
        entry_refusal("it is turned off in the session's autostart settings"));
  case Kind::NotInstalled:
    co_return vesk::unexpected(entry_refusal("the vesk-config package installs it"));
  // check_hud_host_autostart returns only NotSetUp of these three; the others are named so that
  // the switch covers them as well.
  case Kind::NotRunning:
  case Kind::NotSetUp:
  case Kind::Failed:
    break; // started below
  }
  // The entry is looked up a second time and may have gone since the status check, which ends in
  // this refusal too.
  std::optional<std::vector<std::string>> exec = read_exec_words(environment);
  if (!exec)
    co_return vesk::unexpected(entry_refusal("its Exec line cannot be read"));

  CommandRequest request;
  request.executable = "systemd-run";
  // The host runs as a unit of the user's service manager and not as a child of this process.
  // "--collect" unloads the unit even after it failed, which frees its fixed name for the next
  // start. "--" ends systemd-run's own options, so words of the Exec line that begin with a dash
  // reach the host.
  request.arguments = {"--user", "--collect", "--quiet", std::string("--unit=") + hud_host_unit,
                       "--"};
  request.arguments.insert(request.arguments.end(), exec->begin(), exec->end());
  request.timeout = systemd_run_timeout;
  // The runner consumes this copy; `request` stays whole for the failure message at the end.
  CommandRequest run = request;
  CancellationToken token;
  CommandResult result = co_await runner->run_command(std::move(run), std::move(token));
  // Success means that systemd-run did its part. Whether the host is still running is for a later
  // status call to find out.
  if (result)
    co_return vesk::expected<void, DesktopComponentError>();
  // Kept apart from the step failure below, so that a cancelled run is not shown as a broken one.
  if (result.error().kind() == CommandError::Kind::Cancelled)
    co_return vesk::unexpected(DesktopComponentError::cancelled());
  co_return vesk::unexpected(command_step_failure("systemd-run", request, result.error()));
}

} // namespace vesk
