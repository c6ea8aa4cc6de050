// Real child processes: environment, piped reading, time-out, cancellation.
#include "adapters/subprocess_command_runner.hpp"

#include "async/async.hpp"
#include "commands/started_environment.hpp"
#include "platform-core/program_lookup.hpp"
#include "platform-core/text.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vesk {
namespace {

// What the reading task and the timer hand to the polling task.
struct RunSignals {
  Ref<GAsyncResult> communicated; // both pipes read to their end, child reaped
  bool timer_fired = false;
};

Task<void> communicate_into(Ref<GSubprocess> child, std::shared_ptr<RunSignals> signals,
                            Waker waker) {
  // The closure holds a plain pointer; the frame's `child` keeps the process
  // alive. A named local, not built inside the co_await (see async/task.hpp).
  GSubprocess* process = child;
  GioStart start = [process](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
    g_subprocess_communicate_async(process, nullptr, cancellable, ready, data);
  };
  Ref<GAsyncResult> result = co_await gio_async(std::move(start));
  signals->communicated = std::move(result);
  waker.wake();
}

// Sends SIGKILL to the child; true only when the system refused it with
// EPERM. A child that is already reaped has no identifier and gets nothing;
// only a positive process id is signalled, never a process group.
bool kill_refused(GSubprocess* child) {
  const char* identifier = g_subprocess_get_identifier(child);
  const std::optional<std::int32_t> pid =
      identifier ? parse_decimal<std::int32_t>(identifier) : std::nullopt;
  if (!pid || *pid < 1)
    return false;
  if (kill(static_cast<pid_t>(*pid), SIGKILL) == 0)
    return false;
  return errno == EPERM;
}

std::string bytes_text(GBytes* bytes) {
  if (!bytes)
    return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", size);
}

CommandResult finish_run(GSubprocess* child, GAsyncResult* result, const std::string& executable) {
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  ErrorSlot error;
  const gboolean ok = g_subprocess_communicate_finish(child, result, &out, &err, error.out());
  Ref<GBytes> out_ref = adopt(out);
  Ref<GBytes> err_ref = adopt(err);
  if (!ok)
    return vesk::unexpected(CommandError::from_start_failure(executable, error.take()));
  std::string stdout_text = bytes_text(out);
  std::string stderr_text = bytes_text(err);
  // The UTF-8 test comes before the exit status: a failing child with bad
  // output reports the bad output.
  if (std::optional<Utf8Error> bad = check_utf8(stdout_text))
    return vesk::unexpected(CommandError::invalid_utf8(OutputStream::Stdout, bad->message()));
  if (std::optional<Utf8Error> bad = check_utf8(stderr_text))
    return vesk::unexpected(CommandError::invalid_utf8(OutputStream::Stderr, bad->message()));
  std::optional<std::int32_t> code;
  if (g_subprocess_get_if_exited(child))
    code = g_subprocess_get_exit_status(child);
  if (code == 0)
    return CommandOutput{std::move(stdout_text), std::move(stderr_text)};
  return vesk::unexpected(
      CommandError::non_zero(code, std::move(stdout_text), std::move(stderr_text)));
}

// One running child, polled by the run's task until it has a result.
class ChildRun {
public:
  ChildRun(Ref<GSubprocess> child, CommandRequest request, CancellationToken token)
      : child_(std::move(child)), request_(std::move(request)), token_(std::move(token)) {}

  std::optional<CommandResult> poll(const Waker& waker) {
    if (!started_)
      start(waker);
    if (watching_ && token_.watch(waker)) {
      if (!kill_refused(child_))
        return vesk::unexpected(CommandError::cancelled());
      // The child runs as another user (as under pkexec): the run goes on to
      // its real end and the token is not left cancelled.
      token_.clear_after_refused_kill();
      watching_ = false;
    }
    if (signals_->communicated)
      return finish_run(child_, signals_->communicated, request_.executable);
    if (signals_->timer_fired) {
      (void)kill_refused(child_);
      return vesk::unexpected(CommandError::timed_out(*request_.timeout));
    }
    return std::nullopt;
  }

private:
  void start(const Waker& waker) {
    started_ = true;
    reading_.spawn(communicate_into(child_, signals_, waker));
    if (request_.timeout) {
      const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(*request_.timeout, std::chrono::nanoseconds(0)));
      timer_ = TimerGuard(delay, [signals = signals_, waker] {
        signals->timer_fired = true;
        waker.wake();
      });
    }
  }

  Ref<GSubprocess> child_;
  CommandRequest request_;
  CancellationToken token_;
  std::shared_ptr<RunSignals> signals_ = std::make_shared<RunSignals>();
  bool started_ = false;
  bool watching_ = true;
  // Destroyed with the run: stops the reading and removes the timer.
  TaskScope reading_;
  TimerGuard timer_;
};

// A child a runner of this process started: its process, while a run or
// anybody else holds it, and the name its program ran under (the kernel's
// "comm", at most 15 bytes).
struct StartedChild {
  WeakRef<GSubprocess> process;
  std::string name;
};

// The children whose process objects may still live, for
// end_children_still_running: a run holds its child's until it ends, and a
// run that ends before its child (cancelled, timed out) has killed it. The
// runner's thread, the main thread, alone touches it.
std::vector<StartedChild>& started_children() {
  // Never destroyed: a child may outlive every runner, up to the exit.
  static auto* children = new std::vector<StartedChild>();
  return *children;
}

constexpr std::size_t comm_length = 15;

std::string comm_name(const std::string& program) {
  const std::size_t slash = program.rfind('/');
  std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  if (name.size() > comm_length)
    name.resize(comm_length);
  return name;
}

void list_started_child(GSubprocess* child, const std::string& program) {
  std::vector<StartedChild>& children = started_children();
  std::erase_if(children, [](const StartedChild& started) { return !started.process.get(); });
  children.push_back({WeakRef<GSubprocess>(child), comm_name(program)});
}

// The process's name as /proc gives it now; none once it is gone.
std::optional<std::string> running_name(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  gchar* contents = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, nullptr, nullptr))
    return std::nullopt;
  std::string name(contents);
  g_free(contents);
  if (!name.empty() && name.back() == '\n')
    name.pop_back();
  return name;
}

// Not a coroutine: the owning closure is built outside any co_await
// expression (see async/task.hpp).
Task<CommandResult> poll_child(std::unique_ptr<ChildRun> run) {
  return poll_until([run = std::move(run)](const Waker& waker) { return run->poll(waker); });
}

bool has_nul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

bool valid_variable_name(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos && !has_nul(name);
}

// GLib would cut texts at a NUL byte and refuses a variable name with "="
// as a programming error; such a request is refused before anything starts.
std::optional<CommandError> invalid_request(const CommandRequest& request) {
  auto invalid = [&](std::string message) {
    return CommandError::spawn(request.executable, SpawnErrorKind::InvalidInput,
                               std::move(message));
  };
  bool nul = has_nul(request.executable);
  for (const std::string& argument : request.arguments)
    nul = nul || has_nul(argument);
  for (const auto& [name, value] : request.environment)
    nul = nul || has_nul(value);
  if (nul)
    return invalid("the command line or the environment contains a NUL byte");
  for (const std::string& name : request.removed)
    if (!valid_variable_name(name))
      return invalid(fmt::format("invalid environment variable name {}", quote_literal(name)));
  for (const auto& [name, value] : request.environment)
    if (!valid_variable_name(name))
      return invalid(fmt::format("invalid environment variable name {}", quote_literal(name)));
  return std::nullopt;
}

Task<CommandResult> run_child(CommandRequest request, CancellationToken token) {
  if (token.is_cancelled())
    co_return vesk::unexpected(CommandError::cancelled());
  if (std::optional<CommandError> invalid = invalid_request(request))
    co_return vesk::unexpected(std::move(*invalid));

  // A bare name is looked up in our own PATH, whatever the request sets as
  // the child's PATH: GSubprocess searches the parent's (the child's only
  // with G_SUBPROCESS_FLAGS_SEARCH_PATH_FROM_ENVP), keeps the name as the
  // child's argument zero and, like any PATH search, passes over a match
  // that may not be run, failing with EACCES when nothing else matches.
  // Without a PATH, GLib would end its search in the working directory, so
  // the system directories are searched here and the path found started.
  std::string program = request.executable;
  if (program.find('/') == std::string::npos && !g_getenv("PATH")) {
    vesk::expected<std::string, int> found = find_program(program, fallback_program_path);
    if (!found && found.error() == ENOENT)
      co_return vesk::unexpected(CommandError::not_found(request.executable));
    if (!found)
      co_return vesk::unexpected(CommandError::spawn(
          request.executable, SpawnErrorKind::PermissionDenied, g_strerror(found.error())));
    program = std::move(*found);
  }

  Ref<GSubprocessLauncher> launcher = adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  // The user's environment, not what start-up changed for this process.
  const StartedEnvironment user = started_program_environment();
  for (const std::string& name : user.removed)
    g_subprocess_launcher_unsetenv(launcher, name.c_str());
  for (const auto& [name, value] : user.set)
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  for (const std::string& name : request.removed)
    g_subprocess_launcher_unsetenv(launcher, name.c_str());
  for (const auto& [name, value] : request.environment)
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);

  std::vector<const char*> argv;
  argv.push_back(program.c_str());
  for (const std::string& argument : request.arguments)
    argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  ErrorSlot error;
  Ref<GSubprocess> child = adopt(g_subprocess_launcher_spawnv(launcher, argv.data(), error.out()));
  if (!child) {
    GlibError failure = error.take();
    // GLib's PATH search reports EACCES when any folder on PATH refused it,
    // a folder the user may not search too (another user's bin folder kept
    // on PATH by `su`), though no such program is anywhere: only an entry
    // of that name that may not be run makes the name refused.
    if (program.find('/') == std::string::npos &&
        failure.matches(G_SPAWN_ERROR, G_SPAWN_ERROR_ACCES)) {
      const char* path = g_getenv("PATH");
      const vesk::expected<std::string, int> found =
          find_program(program, path ? std::string_view(path) : fallback_program_path);
      if (!found && found.error() == ENOENT)
        co_return vesk::unexpected(CommandError::not_found(request.executable));
    }
    co_return vesk::unexpected(
        CommandError::from_start_failure(request.executable, std::move(failure)));
  }
  list_started_child(child, program);

  co_return co_await poll_child(
      std::make_unique<ChildRun>(std::move(child), std::move(request), std::move(token)));
}

} // namespace

std::size_t end_children_still_running(std::string_view program) {
  const std::string name = comm_name(std::string(program));
  std::size_t ended = 0;
  for (const StartedChild& child : started_children()) {
    const Ref<GSubprocess> process = child.process.get();
    if (!process || child.name != name)
      continue;
    // None once GLib has reaped it: its number may be another's by now.
    const char* identifier = g_subprocess_get_identifier(process);
    const std::optional<std::int32_t> pid =
        identifier ? parse_decimal<std::int32_t>(identifier) : std::nullopt;
    if (!pid || *pid < 1)
      continue;
    // A child that has become another program (pkexec once the user
    // answered: the privileged run itself) goes on.
    if (running_name(static_cast<pid_t>(*pid)) != name)
      continue;
    if (kill(static_cast<pid_t>(*pid), SIGKILL) == 0)
      ++ended;
  }
  return ended;
}

Task<CommandResult> SubprocessCommandRunner::run_command(CommandRequest request,
                                                         CancellationToken token) {
  return run_child(std::move(request), std::move(token));
}

} // namespace vesk
