// The desktop's own kglobalaccel5 for the KDE tests, each on a private bus
// of the test's own with its own home and settings, so that its
// kglobalshortcutsrc is the test's and nothing of the machine is touched.
#pragma once

#include "../bus_fixtures.hpp"
#include "platform-core/glib_ptr.hpp"
#include "test_support.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// The program the tests start, and the package that brings it.
inline constexpr const char* kglobalaccel_program = "/usr/bin/kglobalaccel5";
inline constexpr const char* kglobalaccel_package = "libkf5globalaccel-bin";

// Why kglobalaccel5 cannot run here (it is not installed), naming the
// package; none when it can. A test that needs it skips with this text.
std::optional<std::string> kglobalaccel_missing();

// One key sequence as KGlobalAccel keeps it: up to four Qt key codes.
using KeySequence = std::vector<std::int32_t>;
using KeySequences = std::vector<KeySequence>;

// Every component's actions with their keys, as the service answers;
// components without actions (KGlobalAccel keeps unregistered ones in
// memory, but writes them nowhere) and the write fence are left out.
using ServiceTable = std::map<std::string, std::map<std::string, KeySequences>>;

// kglobalaccel5 on a bus of its own, started by the constructor and ended
// (before its bus) by the destructor. Its environment is the harness's with
// HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR of its own,
// QT_QPA_PLATFORM=xcb on the harness's display, and `data_home` as
// XDG_DATA_HOME (its "applications" is the user's launcher directory).
// Only it owns a name on that bus: nothing can be activated there. A
// service that does not come up throws. Main thread; the waits turn the
// thread-default main context.
class KGlobalAccelService {
public:
  explicit KGlobalAccelService(std::filesystem::path data_home = {});
  ~KGlobalAccelService();
  KGlobalAccelService(const KGlobalAccelService&) = delete;
  KGlobalAccelService& operator=(const KGlobalAccelService&) = delete;

  const std::string& address() const { return bus_.address(); }
  // The test's own connection to the service's bus.
  GDBusConnection* connection() const { return bus_.connection(); }
  const std::filesystem::path& data_home() const { return data_home_; }
  std::filesystem::path applications_dir() const { return data_home_ / "applications"; }
  std::filesystem::path shortcuts_file() const;

  // Registers another program's action and gives it `keys`, as a program
  // does at its start (doRegister, then setShortcutKeys with the keys
  // present). A key another action holds is dropped, as for everyone.
  void register_action(const std::string& component, const std::string& component_friendly,
                       const std::string& action, const std::string& action_friendly,
                       const KeySequences& keys);
  // Gives an action its keys as a settings tool does (setForeignShortcutKeys).
  void set_keys(const std::string& component, const std::string& action, const KeySequences& keys);
  KeySequences keys(const std::string& component, const std::string& action) const;
  ServiceTable table() const;
  // The components' friendly names, as allMainComponents gives them.
  std::map<std::string, std::string> friendly_names() const;

  // The shortcuts file once every change made so far has reached it: a key
  // of the fence's own is changed and the file read when it shows it. Each
  // "group/key" with its text; the fence's group is left out. Fails the test
  // when the file does not follow within 20 s.
  std::map<std::string, std::string> written_shortcuts();

private:
  Ref<GVariant> call(const char* method, GVariant* parameters, const char* reply_type) const;

  TempDir dir_;
  std::filesystem::path data_home_;
  PrivateBus bus_;
  Ref<GSubprocess> process_;
  int fences_ = 0;
};

} // namespace vesk::test
