// Test-private message buses and scripted services on them: a dbus-daemon of
// the test's own that activates only the services the test names, with their
// settings in a temporary directory, and a helper process driven by lines.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "test_support.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

// A session-type bus daemon started by the test. Only the services named in
// `activatable` (their files copied from the system's session service
// directory) can be activated; they see XDG_CONFIG_HOME, XDG_CONFIG_DIRS and
// XDG_DATA_HOME under the bus's own temporary directory, never the user's.
class PrivateBus {
public:
  explicit PrivateBus(const std::vector<std::string>& activatable = {});
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // The test's own message-bus connection (not the shared session bus).
  GDBusConnection* connection() const { return connection_; }
  // Where activated services keep their settings.
  std::filesystem::path config_home() const { return dir_ / "config"; }
  // Sets variables for the services the bus starts from now on (the bus's
  // UpdateActivationEnvironment), such as the display a toolkit service
  // opens.
  void set_activation_environment(const std::map<std::string, std::string>& variables);
  // Ends the bus daemon, then waits (bounded) until the services it activated
  // have gone too. The connection stays, closed.
  void stop();

private:
  TempDir dir_;
  Ref<GSubprocess> daemon_;
  std::string address_;
  Ref<GDBusConnection> connection_;
  std::vector<std::string> activatable_;
};

// A system-type bus daemon of the test's own, in a mount namespace where
// /run is an empty tmpfs (so the standard system bus socket, which a service
// may reach for whatever its environment says, is this bus's) and each of
// `private_dirs` (a system directory) shows a directory of the test's
// instead. Only the services named in `activatable` (their files copied from
// the system's system-service directory) can be started; they run as this
// user, with DBUS_SYSTEM_BUS_ADDRESS naming this bus. The bus admits only
// users that it can name: `strangers`, user ids the machine does not know,
// get names that only the bus and its services see. Needs the namespace:
// root's, or any other user's inside a user namespace of its own;
// `available()` says whether this process can have one.
class PrivateSystemBus {
public:
  PrivateSystemBus(const std::vector<std::string>& activatable,
                   const std::vector<std::filesystem::path>& private_dirs = {},
                   const std::vector<int>& strangers = {});
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  static bool available();

  // Reachable from outside the namespace, by any user.
  const std::string& address() const { return address_; }
  GDBusConnection* connection() const { return connection_; }
  // What the services see at the system directory `dir`, one of
  // `private_dirs`.
  std::filesystem::path private_dir(const std::filesystem::path& dir) const;
  // Ends the bus daemon, then waits (bounded) until the services it started
  // have gone too.
  void stop();

private:
  std::filesystem::path dir_;
  Ref<GSubprocess> daemon_;
  std::string address_;
  Ref<GDBusConnection> connection_;
  std::vector<std::string> activatable_;
};

// Whether the system's system-service directory holds `name`'s service file.
bool system_service_installed(const std::string& name);

// Whether the system's session service directory holds `name`'s service
// file, that is, whether its package is installed.
bool session_service_installed(const std::string& name);

// A helper program that writes "ready" when it can be used and then answers
// each command line with one line. Closing its standard input ends it.
class ScriptedService {
public:
  ScriptedService(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env = {});
  ~ScriptedService();
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  // Sends one line and gives the answer line (empty when the helper ended;
  // a helper that does not answer within a minute fails the test).
  std::string command(const std::string& line);

  // The helper's process id, as decimal text.
  std::string process_id() const;

private:
  std::string read_line();

  Ref<GSubprocess> process_;
  int out_fd_ = -1; // borrowed from the process's output pipe
  std::string pending_;
};

// A bus address whose socket takes every connection and never answers: the
// kernel queues the connections on the listening socket, and nobody accepts
// them or reads what a client writes.
class MuteBus {
public:
  MuteBus();
  ~MuteBus();
  MuteBus(const MuteBus&) = delete;
  MuteBus& operator=(const MuteBus&) = delete;

  std::string address() const { return "unix:path=" + path_.string(); }

private:
  TempDir dir_;
  std::filesystem::path path_;
  int fd_ = -1;
};

// Waits until the message bus has handled every message `connection` sent
// before, such as the match rules of new signal subscriptions, which GDBus
// sends without waiting. Another process's signal sent after this reaches
// those subscriptions.
void round_trip(GDBusConnection* connection);

// The command line of the fake portal of tests/platform with its options
// ("--silent", "--namespace", NAME).
std::vector<std::string> fake_portal_argv(const std::vector<std::string>& options = {});

} // namespace vesk::test
