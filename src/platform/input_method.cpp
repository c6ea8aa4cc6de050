// The IBus component's status and set-up on XFCE and KDE.
#include "platform/input_method.hpp"

#include "platform/desktop_support.hpp"
#include "platform/input_method_config.hpp"
#include "platform-core/glib_ptr.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <chrono>
#include <fmt/format.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Kind = DesktopComponentStatus::Kind;

// Serves both as the file name looked up on PATH and as the process name compared with "comm"; its
// 11 bytes fit within the 15 the kernel keeps, so the comparison can match whole.
constexpr const char* ibus_daemon = "ibus-daemon";
constexpr const char* fcitx5 = "fcitx5";
constexpr const char* gtk_im_module = "GTK_IM_MODULE";
constexpr const char* xmodifiers = "XMODIFIERS";
// One word with three uses: the value expected in GTK_IM_MODULE, the choice expected in .xinputrc,
// and the argument handed to im-config.
constexpr const char* ibus_im_module = "ibus";
constexpr const char* ibus_xmodifiers = "@im=ibus";

constexpr const char* im_config = "im-config";
// request_of cuts this text at its spaces, so no single argument may contain one. The whole text
// also names the operation in failure reports.
constexpr const char* kde_ibus_command = "ibus start --type kde-wayland";
constexpr const char* kwin_virtual_keyboard_key = "X-KDE-Wayland-VirtualKeyboard";
// Given to each im-config run separately, so the two tries together may wait up to 60 s.
constexpr auto im_config_timeout = 30s;
constexpr auto kde_ibus_timeout = 10s;

// The pointer leads into the environment's own map and must not outlive it. Null means unset or
// not valid UTF-8; a variable set to nothing gives a pointer to an empty string.
const std::string* im_variable(const HostEnvironment& environment, const char* name) {
  auto found = environment.im_variables.find(name);
  return found == environment.im_variables.end() ? nullptr : &found->second;
}

// Asked only once IBus is known to be the chosen method, which is why a missing daemon counts as
// Failed here and not as NotSetUp or NotRunning.
DesktopComponentStatus ibus_running(const HostEnvironment& environment) {
  return DesktopComponentStatus::of(find_user_process(environment, ibus_daemon) ? Kind::Active
                                                                                : Kind::Failed);
}

// Whether some PATH directory, in order, holds a regular file (links
// followed) named `name`.
bool on_path(const HostEnvironment& environment, const char* name) {
  for (const std::string& dir : environment.path_dirs) {
    // With an error code passed in, a missing or unreadable directory yields false instead of
    // throwing, and the search goes on. An empty piece of PATH leaves just `name`, which resolves
    // against the current directory.
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::path(dir) / name, error))
      return true;
  }
  return false;
}

DesktopComponentStatus unsupported() {
  return DesktopComponentStatus::blocked(DesktopComponentBlock::Unsupported);
}

DesktopComponentError command_failed(std::string operation, std::string message) {
  return DesktopComponentError::step_failed(std::move(operation), std::move(message),
                                            FailedStepKind::Command);
}

// The words of a command text split at single spaces.
CommandRequest request_of(std::string_view command, std::chrono::seconds timeout) {
  // "ibus start --type kde-wayland" becomes the executable "ibus" with the arguments "start",
  // "--type" and "kde-wayland". There is no quoting, and two spaces in a row would produce an
  // empty argument.
  CommandRequest request;
  bool first = true;
  while (true) {
    const std::size_t space = command.find(' ');
    std::string word(command.substr(0, space));
    if (first)
      request.executable = std::move(word);
    else
      request.arguments.push_back(std::move(word));
    first = false;
    if (space == std::string_view::npos)
      break;
    // The break above must come first: npos + 1 wraps to 0, so without it the last word would be
    // taken again forever.
    command.remove_prefix(space + 1);
  }
  request.timeout = timeout;
  return request;
}

} // namespace

bool ibus_installed(const HostEnvironment& environment) {
  return on_path(environment, ibus_daemon);
}

std::optional<std::string> read_xinputrc_choice(const std::filesystem::path& home_dir) {
  const std::optional<std::string> text = read_utf8_text(home_dir / ".xinputrc");
  if (!text)
    return std::nullopt;
  return parse_xinputrc_choice(*text);
}

std::optional<std::string>
find_kwin_input_method(const std::filesystem::path& user_config_dir,
                       const std::vector<std::filesystem::path>& system_config_dirs) {
  std::vector<std::filesystem::path> files{user_config_dir / "kwinrc"};
  for (const std::filesystem::path& dir : system_config_dirs)
    files.push_back(dir / "kwinrc");
  for (const std::filesystem::path& file : files) {
    const std::optional<std::string> text = read_utf8_text(file);
    if (!text)
      continue;
    // A present but empty value also ends the search, since the optional then holds "". A user's
    // empty InputMethod thus hides one set in a system kwinrc, and check_kde_input_method reads it
    // as no method chosen.
    if (std::optional<std::string> value = read_kwin_input_method(*text))
      return value;
  }
  return std::nullopt;
}

bool ibus_offers_kwin_entry(const HostEnvironment& environment) {
  for (const std::filesystem::path& data_dir : environment.data_dirs) {
    const std::filesystem::path applications = data_dir / "applications";
    GDir* dir = g_dir_open(applications.c_str(), 0, nullptr);
    if (!dir)
      continue;
    // A flag instead of a return from inside the loop, so that g_dir_close runs on both outcomes.
    bool found = false;
    while (const char* entry = g_dir_read_name(dir)) {
      const std::string name = entry;
      if (!name.ends_with(".desktop"))
        continue;
      // Lowers ASCII letters only and leaves other bytes alone, so a file name that is not valid
      // UTF-8 can still be searched. The ".desktop" ending was tested before this and must be in
      // lower case.
      char* lower = g_ascii_strdown(name.c_str(), static_cast<gssize>(name.size()));
      const bool names_ibus = std::string_view(lower).find("ibus") != std::string_view::npos;
      g_free(lower);
      if (!names_ibus)
        continue;
      Ref<GKeyFile> file = adopt(g_key_file_new());
      const std::filesystem::path path = applications / name;
      // With no error requested, a missing group or key, or a value that is no boolean, simply
      // reads as false, and the search moves to the next entry.
      if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr) &&
          g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, kwin_virtual_keyboard_key,
                                 nullptr)) {
        found = true;
        break;
      }
    }
    g_dir_close(dir);
    if (found)
      return true;
  }
  return false;
}

bool xinputrc_left_alone_by_im_config(const std::filesystem::path& home_dir) {
  // im-config rewrites a file that is not readable (or not there), and a
  // readable one only when it carries its own signature. What cannot be
  // read as a file (a directory) has none.
  const std::filesystem::path path = home_dir / ".xinputrc";
  // A missing file ends here too: false means that nothing in the file keeps im-config from
  // writing its choice.
  if (g_access(path.c_str(), R_OK) != 0)
    return false;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
    return true;
  const GCharPtr owned(contents);
  return !signed_by_im_config(std::string_view(owned.get(), length));
}

std::optional<SetUpObstacle> input_method_set_up_obstacle(HostDesktop desktop,
                                                          const HostEnvironment& environment) {
  if (desktop == HostDesktop::Kde)
    return ibus_offers_kwin_entry(environment) ? std::nullopt
                                               : std::optional(SetUpObstacle::KwinCannotStartIbus);
  // set_up_input_method does not consult this function. It repeats only the root check, so the
  // other obstacles are not tested before a set-up runs.
  if (environment.as_root)
    return SetUpObstacle::RunAsRoot;
  if (!on_path(environment, im_config))
    return SetUpObstacle::NoImConfig;
  if (xinputrc_left_alone_by_im_config(environment.home_dir))
    return SetUpObstacle::HandWrittenXinputrc;
  return std::nullopt;
}

// The running session's variables are weighed first, then the choice recorded for the next login,
// and last whether another module is in use. set_up_input_method picks its action from the result,
// and run_im_config calls this again to see whether its command took effect.
DesktopComponentStatus check_xfce_input_method(const HostEnvironment& environment) {
  if (!ibus_installed(environment))
    return DesktopComponentStatus::of(Kind::NotInstalled);
  const std::string* module = im_variable(environment, gtk_im_module);
  const std::string* modifiers = im_variable(environment, xmodifiers);
  // Both variables have to match. With GTK_IM_MODULE=ibus but XMODIFIERS unset, the answer comes
  // from .xinputrc instead: ActiveAfterLogin if it chooses "ibus", NotSetUp if it chooses nothing.
  if (module && *module == ibus_im_module && modifiers && *modifiers == ibus_xmodifiers)
    return ibus_running(environment);
  // A recorded choice outweighs a differing session variable: GTK_IM_MODULE=fcitx with "ibus"
  // recorded is ActiveAfterLogin, not Blocked.
  if (const std::optional<std::string> choice = read_xinputrc_choice(environment.home_dir)) {
    return *choice == ibus_im_module ? DesktopComponentStatus::of(Kind::ActiveAfterLogin)
                                     : unsupported();
  }
  // Nothing is recorded, and the module is unset, empty or already IBus, so a set-up would
  // override no other module. XMODIFIERS alone does not block it.
  if (!module || module->empty() || *module == ibus_im_module)
    return DesktopComponentStatus::of(Kind::NotSetUp);
  return unsupported();
}

DesktopComponentStatus check_kde_input_method(const HostEnvironment& environment) {
  if (!ibus_installed(environment))
    return DesktopComponentStatus::of(Kind::NotInstalled);
  const std::optional<std::string> value =
      find_kwin_input_method(environment.user_config_dir, environment.system_config_dirs);
  if (value && !value->empty()) {
    // Only the last component is searched for "ibus", so a directory of that name higher up in the
    // path does not make another program's entry count as IBus.
    const std::optional<std::string> name = last_path_component(*value);
    if (!name)
      return unsupported();
    char* lower = g_utf8_strdown(name->c_str(), static_cast<gssize>(name->size()));
    const bool ibus = std::string_view(lower).find("ibus") != std::string_view::npos;
    g_free(lower);
    return ibus ? ibus_running(environment) : unsupported();
  }
  // KWin names no method, yet a running fcitx5 still counts as another choice; reporting Blocked
  // keeps set_up_input_method from starting IBus beside it.
  if (find_user_process(environment, fcitx5))
    return unsupported();
  return DesktopComponentStatus::of(Kind::NotRunning);
}

Task<vesk::expected<void, DesktopComponentError>>
set_up_input_method(HostDesktop desktop, HostEnvironment environment,
                    std::shared_ptr<CommandRunner> runner) {
  const bool xfce = desktop == HostDesktop::Xfce;
  const DesktopComponentStatus status =
      xfce ? check_xfce_input_method(environment) : check_kde_input_method(environment);
  // Names the command in the failures below even when it was never run, as for Blocked or
  // NotInstalled.
  const std::string operation = xfce ? im_config : kde_ibus_command;
  switch (status.kind) {
  case Kind::Active:
  case Kind::ActiveAfterLogin:
    co_return vesk::expected<void, DesktopComponentError>();
  // NotRunning comes from the KDE check and NotSetUp from the XFCE one; these are the only two
  // states that lead to a command.
  case Kind::NotRunning:
  case Kind::NotSetUp:
    // Run by root, im-config writes the choice of every user of the
    // machine: nothing runs.
    if (xfce && environment.as_root)
      co_return vesk::unexpected(command_failed(
          operation, "run as root, im-config would choose the input method of every user; run "
                     "Vesk Settings as the user who dictates"));
    if (xfce)
      co_return co_await run_im_config(std::move(environment), std::move(runner));
    co_return co_await run_ibus_kde_setup(std::move(runner));
  case Kind::Blocked:
    co_return vesk::unexpected(
        command_failed(operation, fmt::format("another input method is chosen; switch it in {}",
                                              xfce ? "the session settings" : "System Settings")));
  // IBus is chosen but its daemon is absent. No command is tried, since choosing it again would
  // change nothing.
  case Kind::Failed:
    co_return vesk::unexpected(command_failed(operation, "IBus is not running"));
  case Kind::NotInstalled:
    break;
  }
  co_return vesk::unexpected(command_failed(operation, "IBus is not installed"));
}

Task<vesk::expected<void, DesktopComponentError>>
run_im_config(HostEnvironment environment, std::shared_ptr<CommandRunner> runner) {
  constexpr const char* options[] = {"-n", "-w"};
  std::optional<CommandError> last_error;
  std::string last_command;
  // What the first run said: its last output line, else its error. im-config
  // answers an option it does not know with its usage and status 0, so the
  // second run's words rarely explain anything.
  std::optional<std::string> first_words;
  // How that run ended, when it ended at all: the report that quotes its
  // words shows its status.
  std::optional<DesktopComponentError::CommandRun> first_run;
  // The words of the first run and of the last one tried, which the
  // failure's report shows.
  std::vector<std::string> first_request;
  // Kept as a copy because the request itself is moved into the runner, while command_step_failure
  // needs it afterwards.
  CommandRequest last_request;
  bool ran = false;
  for (const char* option : options) {
    CommandRequest request;
    request.executable = im_config;
    request.arguments = {option, ibus_im_module};
    request.timeout = im_config_timeout;
    last_command = fmt::format("{} {} {}", im_config, option, ibus_im_module);
    if (first_request.empty())
      first_request = command_words(request);
    last_request = request;
    CancellationToken token;
    CommandResult result = co_await runner->run_command(std::move(request), std::move(token));
    // Compares pointers, not text, which holds because `option` is copied from the array's own
    // elements.
    const bool first = option == options[0];
    if (result) {
      if (first) {
        first_words = command_summary_line(result->stdout, result->stderr);
        first_run = DesktopComponentError::CommandRun{0, result->stderr};
      }
      ran = true;
      break;
    }
    switch (result.error().kind()) {
    // The second option would need the same program, so a missing im-config ends the task at once,
    // as a cancellation does.
    case CommandError::Kind::NotFound:
      co_return vesk::unexpected(command_failed(im_config, "im-config is not installed"));
    case CommandError::Kind::Cancelled:
      co_return vesk::unexpected(DesktopComponentError::cancelled());
    case CommandError::Kind::Spawn:
    case CommandError::Kind::TimedOut:
    case CommandError::Kind::NonZero:
    case CommandError::Kind::InvalidUtf8:
    case CommandError::Kind::FakeExhausted:
      if (first) {
        first_words = command_summary_line(result.error().stdout(), result.error().stderr());
        if (!first_words)
          first_words = result.error().message();
        // Of these kinds, only NonZero is recorded with an exit status. After a time-out, for
        // example, first_run stays empty and the report below goes out without one.
        if (result.error().kind() == CommandError::Kind::NonZero)
          first_run =
              DesktopComponentError::CommandRun{result.error().code(), result.error().stderr()};
      }
      last_error = std::move(result.error());
    }
  }
  // last_error is certain to be set here: a pass through the loop either returns, sets `ran`, or
  // stores its error.
  if (!ran)
    co_return vesk::unexpected(command_step_failure(last_command, last_request, *last_error));
  // An exit status of 0 does not mean that IBus was chosen: a .xinputrc the
  // user wrote by hand makes im-config refuse, and its refusal can end in a
  // run that succeeds. Only the file it writes tells.
  const DesktopComponentStatus after = check_xfce_input_method(environment);
  if (after.kind == Kind::ActiveAfterLogin || after.kind == Kind::Active)
    co_return vesk::expected<void, DesktopComponentError>();
  std::string refusal = first_words ? fmt::format("im-config did not choose IBus: {}", *first_words)
                                    : std::string("im-config did not choose IBus");
  // If "-n" exits with 1 and "-w" with 0 but IBus is still not chosen, the report shows status 1
  // with the words and request of "-n", so that all its parts describe the same run.
  if (first_run)
    co_return vesk::unexpected(DesktopComponentError::command_run_failed(
        im_config, std::move(refusal), std::move(*first_run), std::move(first_request)));
  DesktopComponentError failure = command_failed(im_config, std::move(refusal));
  // command_failed takes no command words, so they are attached by hand.
  failure.command = std::move(first_request);
  co_return vesk::unexpected(std::move(failure));
}

Task<vesk::expected<void, DesktopComponentError>>
run_ibus_kde_setup(std::shared_ptr<CommandRunner> runner) {
  CommandRequest request = request_of(kde_ibus_command, kde_ibus_timeout);
  CommandRequest run = request;
  CancellationToken token;
  CommandResult result = co_await runner->run_command(std::move(run), std::move(token));
  // Success of the command is taken as the result; unlike run_im_config, nothing is read again
  // afterwards.
  if (result)
    co_return vesk::expected<void, DesktopComponentError>();
  if (result.error().kind() == CommandError::Kind::Cancelled)
    co_return vesk::unexpected(DesktopComponentError::cancelled());
  co_return vesk::unexpected(command_step_failure(kde_ibus_command, request, result.error()));
}

} // namespace vesk
