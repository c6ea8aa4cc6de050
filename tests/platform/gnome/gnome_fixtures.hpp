// Stand-ins for a GNOME session in tests: GNOME's real schemas compiled in a
// temporary directory, keyfile settings with locked keys, and a scripted
// GNOME Shell extension service on the test's private session bus.
#pragma once

#include "thread_gate.hpp"

#include "platform-core/glib_ptr.hpp"
#include "platform/keymap_keys.hpp"
#include "test_support.hpp"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::test {

// A schema source holding copies of the named files of the system's schema
// directory (and extra files written here), compiled with glib-compile-schemas.
// It has no parent, so nothing else the machine or the harness installs is seen.
class SchemaFixture {
public:
  explicit SchemaFixture(const std::vector<std::string>& system_files,
                         const std::vector<std::pair<std::string, std::string>>& extra_files = {});
  GSettingsSchemaSource* source() const { return source_; }
  // The compiled directory, for another process's GSETTINGS_SCHEMA_DIR.
  const std::filesystem::path& dir() const { return dir_.path(); }

private:
  TempDir dir_;
  Ref<GSettingsSchemaSource> source_;
};

// The GNOME schemas the shortcut and extension code read.
inline const std::vector<std::string> gnome_schema_files = {
    "org.gnome.settings-daemon.plugins.media-keys.gschema.xml",
    "org.gnome.desktop.wm.keybindings.gschema.xml",
    "org.gnome.mutter.gschema.xml",
    "org.gnome.mutter.wayland.gschema.xml",
    "org.gnome.shell.gschema.xml",
};

// A keyfile settings backend on a temporary file that starts as `initial`
// (keyfile text). `locked` lists full key paths
// ("/org/gnome/shell/enabled-extensions") the backend refuses to write.
class KeyfileSettings {
public:
  // The keyfile "keyfile" in `folder` (none: a folder of its own), holding
  // `initial`, with the keys `locked` locked.
  explicit KeyfileSettings(const std::vector<std::string>& locked = {},
                           const std::string& initial = {}, std::filesystem::path folder = {});
  GSettingsBackend* backend() const { return backend_; }
  // The file the backend reads and writes.
  std::filesystem::path file() const { return folder_ / "keyfile"; }
  // The file as written so far (empty before the first write).
  std::string contents() const;
  // A settings object on this backend; `path` none means the schema's own.
  Ref<GSettings> open(GSettingsSchemaSource* source, const char* schema_id,
                      const char* path = nullptr) const;

private:
  TempDir dir_;
  std::filesystem::path folder_;
  Ref<GSettingsBackend> backend_;
};

// The keymap xkbcommon compiles for `layouts` (comma separated, "us,ru")
// and their `variants` ("intl", or ",phonetic" for the second), from the
// machine's keyboard data, as the display of a session on it has it; a
// layout it does not know fails the test.
KeymapKeys keymap_of_layout(const char* layouts, const char* variants = nullptr);

// Every key of keyfile text, "group/key" to its value as written; a group
// without keys does not count.
std::map<std::string, std::string> keyfile_values(const std::string& text);

// Writes and reads of string lists, for set-up and checks.
void set_list(GSettings* settings, const char* key, const std::vector<std::string>& value);
std::vector<std::string> get_list(GSettings* settings, const char* key);
std::string get_string(GSettings* settings, const char* key);

// An a{sv} extension info as the shell sends it.
Ref<GVariant> extension_info(const std::vector<std::pair<const char*, GVariant*>>& entries);
// A system extension's info in `state`; `can_change` none leaves the key out.
Ref<GVariant> system_extension(double state, std::optional<bool> can_change = std::nullopt,
                               const char* error = nullptr);

// org.gnome.Shell at /org/gnome/Shell on the session bus of the test, served
// from a thread of its own so that blocking calls of the test reach it. What
// it answers is scripted; every call is recorded.
class FakeShell {
public:
  // The D-Bus types the two properties are declared (and answered) with.
  struct PropertyTypes {
    const char* user_extensions_enabled = "b";
    const char* shell_version = "s";
  };
  FakeShell() : FakeShell(PropertyTypes{}) {}
  explicit FakeShell(PropertyTypes types);
  ~FakeShell();
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  // Successive answers of GetExtensionInfo: each call takes the next one and
  // the last one repeats; a null entry answers with an error.
  void answer_info(std::vector<Ref<GVariant>> infos);
  // The answers that take over once EnableExtension was called.
  void answer_info_after_enable(std::vector<Ref<GVariant>> infos);
  // EnableExtension's answer; none answers with an error.
  void answer_enable(std::optional<bool> known);
  // A property's value (of the declared type); null answers with an error.
  void answer_property(const std::string& name, Ref<GVariant> value);
  // The replies to `method` wait until the fake is destroyed (blocking it):
  // a shell that answers later than any caller waits.
  void hold_replies(const std::string& method);

  // "GetExtensionInfo {uuid}", "EnableExtension {uuid}", "Get {property}".
  std::vector<std::string> calls() const;
  int count(const std::string& call) const;

  // The text of the error the scripted failures answer with.
  static constexpr const char* error_name = "org.freedesktop.DBus.Error.Failed";
  static constexpr const char* error_message = "scripted failure";

private:
  void serve(const std::string& address, std::promise<std::string>& ready);
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError** error, gpointer self);

  PropertyTypes types_;
  mutable std::mutex mutex_;
  std::vector<Ref<GVariant>> infos_;
  std::optional<std::vector<Ref<GVariant>>> infos_after_enable_;
  std::optional<bool> enable_answer_ = true;
  std::map<std::string, Ref<GVariant>> properties_;
  std::set<std::string> held_;
  Gate release_; // opened by the destructor
  std::vector<std::string> calls_;

  GMainContext* context_ = g_main_context_new(); // the serving thread's
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

} // namespace vesk::test
