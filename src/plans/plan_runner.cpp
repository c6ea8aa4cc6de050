// Runs a validated plan's drup operations one by one and answers with their results.
#include "plans/plan_runner.hpp"

#include "platform-core/glib_ptr.hpp"
#include "platform-core/text.hpp"
#include "plans/store_http_error.hpp"

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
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

// Reads both pipes until each reports end of file; the child may fill
// either first, so they are read together.
void read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0)
      close(p.fd);
}

// The exit code, or none when a signal ended the child.
std::optional<std::int32_t> wait_for(GPid pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::nullopt;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return std::nullopt;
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

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(operation.executable.c_str()));
  for (const std::string& argument : operation.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDIN_FROM_DEV_NULL);
  GPid pid = 0;
  int out_fd = -1;
  int err_fd = -1;
  ErrorSlot error;
  if (!g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), nullptr, flags, restore_child_signals,
                                        nullptr, -1, -1, -1, nullptr, nullptr, 0, &pid, nullptr,
                                        &out_fd, &err_fd, error.out())) {
    result.stderr = "cannot run " + operation.executable + ": " + error.take().message;
    return result;
  }

  std::string out;
  std::string err;
  read_both(out_fd, err_fd, out, err);
  result.exit_status = wait_for(pid);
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
