// Child processes for tests that drive vesk-config from outside.
#include "child_process.hpp"

#include "platform-core/glib_ptr.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::test {

std::vector<std::pair<std::string, std::optional<std::string>>> without_session() {
  return {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
}

ChildRun run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  char** envp = g_get_environ();
  for (const auto& [name, value] : options.env)
    envp = value ? g_environ_setenv(envp, name.c_str(), value->c_str(), TRUE)
                 : g_environ_unsetenv(envp, name.c_str());
  StrvPtr env_owner(envp);

  int closed[2] = {-1, -1};
  if (options.closed_output) {
    if (pipe(closed) != 0)
      throw std::runtime_error("pipe failed");
    close(closed[0]);
  }

  GPid pid = 0;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  ErrorSlot error;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD);
  const char* working_directory =
      options.working_directory ? options.working_directory->c_str() : nullptr;
  // Its own process group, so that a child past its deadline goes with
  // whatever it started (a grandchild holding the pipes open).
  const GSpawnChildSetupFunc own_group = [](gpointer) { setpgid(0, 0); };
  const bool started = g_spawn_async_with_pipes_and_fds(
      working_directory, args.data(), envp, flags, own_group, nullptr, -1, closed[1], closed[1],
      nullptr, nullptr, 0, &pid, &in_fd, options.closed_output ? nullptr : &out_fd,
      options.closed_output ? nullptr : &err_fd, error.out());
  if (closed[1] >= 0)
    close(closed[1]);
  if (!started)
    throw std::runtime_error("cannot start " + argv[0] + ": " + error.take().message);

  ChildRun run;
  // The output pipes, and the child's own descriptor, readable once it ended
  // (a child can close its output and run on).
  // (glibc 2.36 declares pidfd_open without C linkage: the system call itself.)
  const int ended_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended_fd < 0)
    throw std::runtime_error("pidfd_open failed");
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {ended_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  char buffer[4096];
  gint64 end = g_get_monotonic_time() + options.deadline.count() * 1000;
  bool killed = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    const gint64 left_ms = (end - g_get_monotonic_time()) / 1000;
    if (left_ms <= 0 && killed)
      break; // something outside the group holds the pipes open
    if (left_ms <= 0) {
      // Killed, the group closes its ends of the pipes: what it wrote is
      // still read to the end.
      kill(-pid, SIGKILL);
      killed = true;
      end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
      continue;
    }
    if (poll(fds, 3, static_cast<int>(left_ms) + 1) < 0 && errno == EINTR)
      continue;
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      close(fds[2].fd);
      fds[2].fd = -1;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (pollfd& open : fds)
    if (open.fd >= 0)
      close(open.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(in_fd);
  g_spawn_close_pid(pid);
  if (WIFEXITED(status))
    run.exit_status = WEXITSTATUS(status);
  if (killed)
    ADD_FAILURE() << argv[0] << " was still running after " << options.deadline.count()
                  << " ms and was killed; it wrote:\n"
                  << run.out << "\nand on standard error:\n"
                  << run.err;
  return run;
}

} // namespace vesk::test
