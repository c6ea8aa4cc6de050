// Runs a validated plan's drup operations one by one and answers with their results.
#include "plans/plan_runner.hpp"

#include "platform-core/glib_ptr.hpp"
#include "platform-core/program_lookup.hpp"
#include "platform-core/text.hpp"
#include "plans/store_http_error.hpp"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk {
namespace {

// Runs in the child between fork and exec, so only async-signal-safe calls.
// An ignored signal stays ignored across exec, so the runner's own SIGPIPE
// setting would change how drup behaves on a closed pipe. GLib's spawn resets
// SIGPIPE too, but does not document it.
void restore_child_signals(gpointer) {
  std::signal(SIGPIPE, SIG_DFL);
}

// Appends what one read gives to `sink`; false once the pipe is done with
// (its end, or an error other than an interruption).
bool read_into(int fd, std::string& sink) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0)
    sink.append(buffer, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Takes what the pipe holds now, without waiting for more.
void drain(int fd, std::string& sink) {
  int held = 0;
  if (ioctl(fd, FIONREAD, &held) != 0 || held <= 0)
    return;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return;
  auto left = static_cast<std::size_t>(held);
  char buffer[65536];
  while (left > 0) {
    const ssize_t n = read(fd, buffer, std::min(left, sizeof buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    sink.append(buffer, static_cast<std::size_t>(n));
    left -= std::min(left, static_cast<std::size_t>(n));
  }
}

// The exit code of a wait status, or none when a signal ended the child.
std::optional<std::int32_t> exit_code(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return std::nullopt;
}

// Reads both pipes (the child may fill either first) until the child has
// ended, reaps it and gives its exit code. A descendant of the child (a
// helper daemon it started) may hold the pipes open for as long as it lives,
// so the end of the child, not of the pipes, ends the run: what the pipes
// hold then is taken without waiting. Closes both descriptors.
std::optional<std::int32_t> collect(GPid pid, int out_fd, int err_fd, std::string& out,
                                    std::string& err) {
  // The process descriptor turns readable when the child ends; a kernel
  // without pidfd_open (before 5.3) gets a check every 100 ms instead.
  // Through syscall(): the <sys/pidfd.h> of glibc 2.36 declares pidfd_open
  // without C linkage, so C++ code cannot link to it.
  const int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  std::optional<int> status;
  for (;;) {
    // Once both pipes are at their end, nothing is left but to wait.
    const bool reading = fds[0].fd >= 0 || fds[1].fd >= 0;
    int raw = 0;
    const pid_t ended = waitpid(pid, &raw, reading ? WNOHANG : 0);
    if (ended == pid) {
      status = raw;
      break;
    }
    if (ended < 0 && errno == EINTR)
      continue;
    if (ended < 0)
      break; // not ours to wait for any more: no exit code
    if (poll(fds, 3, pid_fd >= 0 ? -1 : 100) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0 && !read_into(fds[i].fd, *sinks[i])) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0)
      continue;
    drain(fds[i].fd, *sinks[i]);
    close(fds[i].fd);
  }
  if (pid_fd >= 0)
    close(pid_fd);
  return status ? exit_code(*status) : std::nullopt;
}

void write_line(std::FILE* stream, std::string_view text) {
  // A parent that went away makes these writes fail; the plan goes on regardless.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

bool is_store_install(const PlanOperation& op) {
  return op.arguments.size() == 3 && op.arguments[0] == "install" && op.arguments[1] == "--edge";
}

PlanResult run_with_store_retry(const PlanOperation& op) {
  PlanResult result = run_plan_operation(op);
  if (!is_store_install(op) || result.exit_status == 0)
    return result;
  const auto first = parse_store_http_error(result.stderr);
  if (!first || !is_temporary_store_status(first->status))
    return result;
  const std::string& package = op.arguments[2];
  write_line(stderr, store_retry_line(*first, package, true));
  result = run_plan_operation(op);
  if (result.exit_status != 0)
    if (const auto second = parse_store_http_error(result.stderr))
      write_line(stderr, store_retry_line(*second, package, false));
  return result;
}

} // namespace

PlanResult run_plan_operation(const PlanOperation& operation) {
  PlanResult result{operation.executable, operation.arguments, std::nullopt, {}, {}};
  const auto cannot_run = [&](std::string_view why) {
    result.stderr = "cannot run " + operation.executable + ": " + std::string(why);
    return result;
  };

  // The file to start, then the argument vector, which begins with the
  // executable as the plan names it. A bare name is searched in PATH; with
  // no PATH, GLib would search the working directory as well, which in a
  // root-run process means running whatever file the caller's directory
  // holds, so the runner searches the system directories itself.
  std::string file = operation.executable;
  const bool bare = file.find('/') == std::string::npos;
  const bool search = bare && g_getenv("PATH") != nullptr;
  if (bare && !search) {
    vesk::expected<std::string, int> found = find_program(file, fallback_program_path);
    if (!found)
      return cannot_run(g_strerror(found.error()));
    file = std::move(*found);
  }
  std::vector<char*> argv;
  argv.push_back(file.data());
  argv.push_back(const_cast<char*>(operation.executable.c_str()));
  for (const std::string& argument : operation.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  auto flags = static_cast<GSpawnFlags>(G_SPAWN_FILE_AND_ARGV_ZERO | G_SPAWN_DO_NOT_REAP_CHILD |
                                        G_SPAWN_STDIN_FROM_DEV_NULL);
  if (search)
    flags = static_cast<GSpawnFlags>(flags | G_SPAWN_SEARCH_PATH);
  GPid pid = 0;
  int out_fd = -1;
  int err_fd = -1;
  ErrorSlot error;
  if (!g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), nullptr, flags, restore_child_signals,
                                        nullptr, -1, -1, -1, nullptr, nullptr, 0, &pid, nullptr,
                                        &out_fd, &err_fd, error.out()))
    return cannot_run(error.take().message);

  std::string out;
  std::string err;
  result.exit_status = collect(pid, out_fd, err_fd, out, err);
  g_spawn_close_pid(pid);
  result.stdout = utf8_lossy(out);
  result.stderr = utf8_lossy(err);
  return result;
}

int run_plan_command(PlanMode mode, std::string_view plan_text) {
  // The parent may go away while a plan runs (pkexec or the window closed):
  // a write to its pipes must then fail instead of ending the process
  // between two operations that belong together.
  std::signal(SIGPIPE, SIG_IGN);

  auto plan = read_plan(mode, plan_text);
  if (!plan) {
    write_line(stderr, "vesk-config: invalid apply plan: " + plan.error().message());
    return 2;
  }

  std::vector<PlanResult> results;
  bool failed = false;
  for (const PlanOperation& op : *plan) {
    results.push_back(run_with_store_retry(op));
    if (results.back().exit_status != 0) {
      failed = true;
      break;
    }
  }

  auto text = write_plan_results(results);
  if (!text) {
    write_line(stderr, "vesk-config: cannot serialize apply results: " + text.error().message());
    return 2;
  }
  write_line(stdout, *text);
  return failed ? 1 : 0;
}

} // namespace vesk
