// A session of the XFCE and KDE components built from files under a
// temporary directory: PATH, a process table, home and configuration
// directories; and the forms of the components' answers.
#pragma once

#include "probes/fake_command_runner.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/host_environment.hpp"
#include "test_support.hpp"

#include <glib.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace vesk::test {

class HostFiles {
public:
  HostFiles() {
    environment.path_dirs = {(root / "bin").string(), (root / "bin2").string()};
    environment.proc_dir = root / "proc";
    environment.home_dir = root / "home";
    environment.user_config_dir = root / "config";
    environment.system_config_dirs = {root / "xdg1", root / "xdg2"};
    environment.data_dirs = {root / "data", root / "share"};
    for (const char* dir : {"bin", "bin2", "proc", "home", "config", "xdg1", "xdg2"})
      std::filesystem::create_directories(root / dir);
  }

  // An entry of the process table whose comm is `name` plus the kernel's
  // line feed, owned by `uid`. Only root may give it to another user: for
  // any other, such an entry is left out and this says false.
  bool add_process(const std::string& name, uid_t uid = getuid()) {
    if (uid != geteuid() && !can_give_to_other_users())
      return false;
    const std::filesystem::path dir = environment.proc_dir / std::to_string(++last_pid_);
    write_file(dir / "comm", name + "\n");
    write_file(dir / "stat", std::to_string(last_pid_) + " (" + name + ") S 1 1 1 0\n");
    if (chown(dir.c_str(), uid, static_cast<gid_t>(-1)) != 0)
      ADD_FAILURE() << "cannot give " << dir << " to " << uid << ": " << g_strerror(errno);
    return true;
  }

  // Whether entries of other users can be made (chown needs root), and why
  // not where they cannot: a case that needs one says so and is left out.
  static bool can_give_to_other_users() { return geteuid() == 0; }

  // Makes the process of the entry added last one that has ended but is not
  // reaped yet, as the kernel's "stat" says of a zombie; its name (which
  // may hold ") Z") comes in parentheses before the state.
  void end_last_process(const std::string& name) {
    write_file(environment.proc_dir / std::to_string(last_pid_) / "stat",
               std::to_string(last_pid_) + " (" + name + ") Z 1 1 1 0\n");
  }
  static constexpr const char* other_users_left_out =
      "left out, as only root can give a process entry to another user: ";

  void install_ibus(const char* bin = "bin") {
    write_script(root / bin / "ibus-daemon", "exit 0\n");
  }

  // An im-config for a fake runner to stand for: the XFCE set-up needs one
  // on PATH.
  void install_im_config(const char* bin = "bin") {
    write_script(root / bin / "im-config", "exit 0\n");
  }

  void write(const std::string& relative, const std::string& content) {
    write_file(root / relative, content);
  }

  TempDir root;
  HostEnvironment environment;

private:
  int last_pid_ = 100;
};

// A fake command runner and its record.
struct FakeRunner {
  std::shared_ptr<FakeCommandRecord> record = std::make_shared<FakeCommandRecord>();
  std::shared_ptr<CommandRunner> runner = std::make_shared<FakeCommandRunner>(record);
};

inline CommandResult succeeded() {
  return CommandOutput{};
}

inline CommandResult exited(int code, std::string stderr_text = {}) {
  return vesk::unexpected(CommandError::non_zero(code, "", std::move(stderr_text)));
}

// What a component's set-up ends with.
using SetUpResult = vesk::expected<void, DesktopComponentError>;

// The status that is its kind alone.
inline DesktopComponentStatus status_of(DesktopComponentStatus::Kind kind) {
  return DesktopComponentStatus::of(kind);
}

} // namespace vesk::test
