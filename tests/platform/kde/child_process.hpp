// Helper processes of the KDE and host-component tests: the scripted
// KGlobalAccel on the private bus and stand-in processes with a chosen name.
#pragma once

#include "platform-core/glib_ptr.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// A child with piped standard input and output, killed and reaped when the
// handle goes. The constructor waits for the child's first output line and
// fails the test when it is not `ready_line`.
class ChildProcess {
public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& ready_line = "ready");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool ready() const { return ready_; }
  std::string pid() const;

private:
  Ref<GSubprocess> process_;
  bool ready_ = false;
};

// A process whose name in /proc/PID/comm is `name`, running as `uid` (and
// the same group) through setpriv, or as this user when `uid` is none.
std::vector<std::string> named_process_argv(const std::string& name, std::optional<int> uid);

// The scripted KGlobalAccel of fake_kglobalaccel.py, seeded with `seed`.
// It owns org.kde.kglobalaccel while it lives; the destructor waits until
// the name is free again for the next test's service.
class FakeKGlobalAccel {
public:
  explicit FakeKGlobalAccel(const nlohmann::ordered_json& seed = nlohmann::ordered_json::object());
  ~FakeKGlobalAccel();

  // Every call received so far, as "METHOD ARGUMENTS-AS-JSON".
  std::vector<std::string> calls() const;
  // The component table as it stands now.
  nlohmann::ordered_json state() const;
  // Emits yourShortcutsChanged; returns once the service has sent it.
  void emit_changed() const;

private:
  std::string seed_path_;
  std::unique_ptr<ChildProcess> process_;
};

} // namespace vesk::test
