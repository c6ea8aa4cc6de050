// The KDE shortcut port against the desktop's own kglobalaccel5 on a bus of
// the test's own, and against a scripted KGlobalAccel on the harness's bus
// for what the real service cannot be made to do: a component that never
// appears, a call that fails, a record of the calls made.
#include "platform/kde/kde_shortcuts.hpp"

#include "../bus_fixtures.hpp"
#include "child_process.hpp"
#include "kglobalaccel_service.hpp"
#include "printers.hpp"
#include "test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace vesk {
namespace {

// The fake keeps its components in the seed's order.
using json = nlohmann::ordered_json;
using test::FakeKGlobalAccel;
using test::KeySequences;
using test::KGlobalAccelService;
using test::read_file;
using test::TempDir;
using test::write_file;

// This command has no "%", so its launcher's Exec line equals the command itself; percent_form
// covers the case where the two differ.
const std::string packaged = "/drup/bin/vesk.toggle";
const std::string dbus_form =
    "gdbus call --session --dest com.halvaren.Vesk.Dictation --object-path "
    "/com/halvaren/Vesk/Dictation --method com.halvaren.Vesk.Dictation.Toggle";
// A packaged command of another instance; it holds a "%".
const std::string percent_form = "/drup/bin/vesk_50%.toggle";

// The names launcher_file_name gives for packaged and dbus_form, written out as literals: a change
// to the hash or the name's form then fails the tests instead of moving along with them. Launchers
// already on a desktop carry such names.
const std::string packaged_launcher = "com.halvaren.Vesk.Toggle-abb52e83.desktop";
const std::string dbus_launcher = "com.halvaren.Vesk.Toggle-e6ef3e14.desktop";

// Qt packs a chord into one 32-bit number, modifier bits in the high part plus the key. Letters
// count by their upper-case character, so Super with J is 0x10000000 + 0x4A = 0x1000004A, or
// 268435530 in the decimal form that conflict holders use.
constexpr std::int32_t qt_control = 0x04000000;
constexpr std::int32_t qt_alt = 0x08000000;
constexpr std::int32_t qt_super = 0x10000000;
constexpr std::int32_t super_j = qt_super + 0x4A;
constexpr std::int32_t super_k = qt_super + 0x4B;
constexpr std::int32_t super_l = qt_super + 0x4C;
constexpr std::int32_t super_f = qt_super + 0x46;

using ShortcutText = vesk::expected<std::optional<std::string>, ActivationError>;
using BindResult = vesk::expected<void, ActivationError>;

// A successful read that found a shortcut. The explicit optional lets tests compare the port's
// answer directly, with the failed, unbound and bound states kept apart.
ShortcutText some(const std::string& text) {
  return std::optional<std::string>(text);
}

// A successful read that found nothing bound. It holds a value, an empty optional, and so differs
// from a failed read, which holds an error.
ShortcutText none() {
  return std::optional<std::string>();
}

// The failure of a request the port or the service turns down. Comparing against it checks the
// error's kind as well as its text.
BindResult refused(const std::string& text) {
  return vesk::unexpected(ActivationError::refused(text));
}

// Stands in for the toggle command's recognition rule: these tests only
// need it to accept the commands they bind.
bool is_test_toggle_command(std::string_view command) {
  // The comparison is exact, so percent_form is accepted only with its single "%". A launcher
  // whose Exec line still had the doubled "%%" when the port asked would not count as the
  // program's own.
  return command == packaged || command == dbus_form || command == percent_form;
}

// The whole text expected of a launcher, byte for byte. `exec` goes in as it stands, so a caller
// with a "%" in the command must pass it already doubled.
std::string entry_text(const std::string& name, const std::string& exec) {
  return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\nNoDisplay=true\n"
                     "StartupNotify=false\nX-KDE-GlobalAccel-CommandShortcut=true\n",
                     name, exec);
}

// Puts a launcher in place without going through the port, for tests that need one to exist
// beforehand. The file gets whatever name the caller gives, which need not be the one derived from
// the command.
void write_launcher(const std::filesystem::path& dir, const std::string& name,
                    const std::string& command) {
  std::string exec;
  // A single "%" starts a field code in a desktop entry's Exec line, so a literal one is doubled:
  // "vesk_50%.toggle" is written as "vesk_50%%.toggle".
  for (char c : command)
    exec += c == '%' ? std::string("%%") : std::string(1, c);
  write_file(dir / name, entry_text("Dictation", exec));
}

// Each regular file of a directory with its text; nothing when it is no
// directory.
std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
  // Opening the directory with an error code gives an iterator already at its end on failure, so a
  // missing directory or a plain file in its place yields an empty map rather than an exception.
  // Subdirectories are left out.
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}

// A key sequence of one key, as KGlobalAccel answers it.
KeySequences one_key(std::int32_t code) {
  // A sequence has four places for keys pressed one after another, and unused places are zero.
  // Super with J alone is {0x1000004A, 0, 0, 0}.
  return {{code, 0, 0, 0}};
}

// What the test itself sees of a directory and of KGlobalAccel's signal, on
// the same context and bus connection as the watch under test. GIO hands an
// event to every watcher of the directory (a signal to every subscriber of
// the connection) before it takes the next one: once the test has seen a
// later event, the watch has been handed the earlier one, and draining the
// context delivers it. That shows a watch that is never told.
class Fence {
public:
  // Starts both observers, which write into this object through raw pointers to files_ and
  // signals_. The directory must be the one later given to pass_files, or the wait there never
  // sees its file.
  Fence(const std::filesystem::path& dir, KGlobalAccelService& service) : service_(service) {
    Ref<GFile> file = adopt(g_file_new_for_path(dir.c_str()));
    monitor_ = adopt(g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    // The name is noted whatever the kind of event, so the creation of a file is enough for
    // pass_files to find it.
    g_signal_connect(monitor_.get(), "changed",
                     G_CALLBACK(+[](GFileMonitor*, GFile* changed, GFile*, GFileMonitorEvent,
                                    std::set<std::string>* seen) {
                       GCharPtr name(g_file_get_basename(changed));
                       seen->insert(name.str());
                     }),
                     &files_);
    // The sender is left open and the match is on interface, signal and path. Each delivery adds
    // one to signals_, which pass_signals compares with its own starting count.
    signal_ = g_dbus_connection_signal_subscribe(
        service.connection(), nullptr, "org.kde.KGlobalAccel", "yourShortcutsChanged",
        "/kglobalaccel", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer count) { ++*static_cast<int*>(count); },
        &signals_, nullptr);
    // The subscription sends its match rule to the bus without waiting for it. A round trip on the
    // same connection afterwards means the bus has handled the rule before a test causes its first
    // signal.
    test::round_trip(service.connection());
  }
  // Both callbacks point into this object, so both sources are ended before its members go. The
  // service is used here once more and therefore has to outlive the fence.
  ~Fence() {
    g_dbus_connection_signal_unsubscribe(service_.connection(), signal_);
    g_file_monitor_cancel(monitor_);
  }
  // A copy's callbacks would still write into the first object, and both destructors would end the
  // same subscription.
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;

  // Writes a file of no meaning to the watch after whatever came before and
  // waits until the test has seen it; then drains.
  void pass_files(const std::filesystem::path& dir) {
    // Each call takes a new name, fence-1, then fence-2. files_ never forgets a name, so a
    // repeated one would end the wait at once and prove nothing about the events before it.
    const std::string name = "fence-" + std::to_string(++fences_);
    write_file(dir / name, "");
    EXPECT_TRUE(test::iterate_until([&] { return files_.contains(name); }));
    test::drain();
  }
  // Has the service change another program's key twice, which it announces
  // each time, and waits until the test has seen both (the first has then
  // been handed to every subscriber); then drains.
  void pass_signals() {
    // The count runs on over the fence's whole life, so the wait is measured from its present
    // value instead of from zero.
    const int before = signals_;
    change_foreign_key();
    change_foreign_key();
    EXPECT_TRUE(test::iterate_until([&] { return signals_ >= before + 2; }));
    test::drain();
  }
  // Gives another program's action a key, or takes it again.
  void change_foreign_key() {
    // The action is registered on first use only, without keys. Later calls just change what it
    // holds.
    if (!registered_)
      service_.register_action("vesk-test-signal", "Signal", "act", "Act", {});
    registered_ = true;
    // Flipping the state makes each call a real change: the first gives the key, the second takes
    // it away, the third gives it again.
    held_ = !held_;
    // Control, Alt and Super with F33, by the same sum that makes F12 0x0100002F + 12. No test
    // here binds this chord, so the fence cannot take a key from the shortcut under test.
    service_.set_keys("vesk-test-signal", "act",
                      held_ ? one_key(qt_control + qt_alt + qt_super + 0x0100002F + 33)
                            : KeySequences{});
  }

private:
  // Borrowed, not owned: the fixture keeps the service alive until the test body, and the fence in
  // it, has ended.
  KGlobalAccelService& service_;
  Ref<GFileMonitor> monitor_;
  // Every file name seen so far; it only grows, which is why pass_files needs fresh names.
  std::set<std::string> files_;
  guint signal_ = 0;
  int signals_ = 0;
  int fences_ = 0;
  bool registered_ = false;
  bool held_ = false;
};

// The real kglobalaccel5, one per test, whose user launcher directory is the
// port's first applications directory.
class KdeShortcutsTest : public ::testing::Test {
protected:
  // A skip in SetUp also keeps the test body from running, so no test meets the null service that
  // an early return leaves behind.
  void SetUp() override {
    if (const std::optional<std::string> missing = test::kglobalaccel_missing())
      GTEST_SKIP() << *missing;
    // Both directories exist before any port or Fence looks at them. Only the first lies under the
    // root handed to the service.
    std::filesystem::create_directories(user_apps);
    std::filesystem::create_directories(system_apps);
    service = std::make_unique<KGlobalAccelService>(root / "user");
  }

  // The order of the directories carries meaning: bind writes to the first and unbind deletes
  // there, while a launcher found only in the second keeps its file. Each port takes its own
  // reference to the service's connection.
  KdeShortcuts open() {
    return KdeShortcuts({user_apps, system_apps}, retain(service->connection()),
                        is_test_toggle_command);
  }

  // Everything a bind may change: what the service holds, what it wrote,
  // and the user's launcher files.
  struct Desktop {
    // The live state in the service, as opposed to `written`, which is what it saved. A rollback
    // could repair one and miss the other, so both are compared.
    test::ServiceTable table;
    std::map<std::string, std::string> written;
    std::map<std::string, std::string> files;
    // Equal only if all three parts are: a leftover key, saved line or launcher file is enough to
    // tell two states apart.
    bool operator==(const Desktop&) const = default;
    // GoogleTest finds this by the argument's type and uses it to show both states when a
    // comparison fails, instead of raw bytes.
    friend void PrintTo(const Desktop& desktop, std::ostream* out) {
      *out << "service " << ::testing::PrintToString(desktop.table) << ", written "
           << ::testing::PrintToString(desktop.written) << ", files "
           << ::testing::PrintToString(desktop.files);
    }
  };
  // Also works while user_apps is a plain file, as in one case of the failed binds: files_in then
  // gives an empty map.
  Desktop desktop() {
    return {service->table(), service->written_shortcuts(), files_in(user_apps)};
  }

  // The order of these members matters. The paths are built from root, so root comes before them,
  // and destruction runs backwards: the service goes first, while its directory and the context
  // still exist.
  test::PrivateContext context;
  TempDir root;
  std::filesystem::path user_apps = root / "user/applications";
  std::filesystem::path system_apps = root / "system/applications";
  std::unique_ptr<KGlobalAccelService> service;
};

// The scripted KGlobalAccel on the harness's bus.
class ScriptedKdeShortcutsTest : public ::testing::Test {
protected:
  // No installed kglobalaccel5 is needed here, so unlike KdeShortcutsTest this fixture has nothing
  // to skip.
  ScriptedKdeShortcutsTest() { std::filesystem::create_directories(user_apps); }

  // The port has the user's directory only, so each launcher it finds is one whose file it may
  // delete.
  KdeShortcuts open() {
    auto bus = connect_session_bus();
    EXPECT_TRUE(bus) << bus.error().message();
    return KdeShortcuts({user_apps}, *bus, is_test_toggle_command);
  }

  test::PrivateContext context;
  TempDir root;
  std::filesystem::path user_apps = root / "applications";
};

// Checks name and text without any bus. The name is made from the command as given and the Exec
// line from its escaped form, so the case with "50%" hashes the single "%" but expects "50%%" in
// the text.
TEST(KdeLauncherEntry, IsNamedFromTheCommandsHashAndHidesAsACommandShortcut) {
  const struct {
    std::string command;
    std::string file_name;
    std::string exec;
  } cases[] = {
      {packaged, packaged_launcher, packaged},
      {dbus_form, dbus_launcher, dbus_form},
      {percent_form, "com.halvaren.Vesk.Toggle-3d64c63e.desktop", "/drup/bin/vesk_50%%.toggle"},
      {"", "com.halvaren.Vesk.Toggle-811c9dc5.desktop", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(launcher_file_name(c.command), c.file_name);
    EXPECT_EQ(launcher_entry_text({"Dictation", c.command}), entry_text("Dictation", c.exec));
  }
  // The name cannot add keys or groups to the entry.
  EXPECT_EQ(launcher_entry_text({"Dictation\n[Other]\nExec=rm", packaged}),
            entry_text("Dictation\\n[Other]\\nExec=rm", packaged));
}

// One port serves both commands. The first round ends in an unbind, so the second starts with
// nothing bound and shows that retiring leaves nothing in the way.
TEST_F(KdeShortcutsTest, BindWritesTheLauncherRegistersItAndUnbindRetiresIt) {
  KdeShortcuts shortcuts = open();
  for (const std::string& command : {packaged, dbus_form}) {
    SCOPED_TRACE(command);
    const std::string name = launcher_file_name(command);

    ASSERT_EQ(shortcuts.bind("<Super>j", {"Dictation", command}), BindResult());
    EXPECT_EQ(read_file(user_apps / name), entry_text("Dictation", command));
    // The placeholder action of the registration is gone again.
    EXPECT_EQ(service->table()[name],
              (std::map<std::string, KeySequences>{{"_launch", one_key(super_j)}}));
    EXPECT_EQ(service->friendly_names()[name], "Dictation");
    const std::map<std::string, std::string> written = service->written_shortcuts();
    // The saved line holds the active key, the default key and the display name. There is no
    // default, hence "none".
    EXPECT_EQ(written.at(name + "/_launch"), "Meta+J,none,Dictation");
    // The service holds the code of an upper-case J, and the port still names the key in lower
    // case, as it was bound.
    EXPECT_EQ(shortcuts.current_shortcut(), some("<Super>j"));
    EXPECT_EQ(shortcuts.bound_command(), some(command));

    ASSERT_EQ(shortcuts.unbind(), BindResult());
    EXPECT_FALSE(std::filesystem::exists(user_apps / name));
    // An empty list means the action holds no key at all, which differs from a list with one
    // all-zero sequence. Deleting the file alone would leave the key taken.
    EXPECT_EQ(service->keys(name, "_launch"), KeySequences{});
    EXPECT_EQ(shortcuts.current_shortcut(), none());
  }
}

// Each accelerator is followed through three forms: the Qt code in the service, the text read
// back, and Plasma's own name in the saved file. With Super, F12 is 0x10000000 + 0x0100002F + 12 =
// 0x1100003B; with Shift, the Play key is 0x03000080.
TEST_F(KdeShortcutsTest, KeysAreStoredAsPlasmaNamesThem) {
  const struct {
    const char* accelerator;
    std::int32_t code;
    const char* read_back;
    const char* written;
  } cases[] = {
      {"XF86Calculator", 0x010000CB, "XF86Calculator", "Calculator"},
      {"<Control><Alt>Delete", qt_control + qt_alt + 0x01000007, "<Control><Alt>Delete",
       "Ctrl+Alt+Del"},
      {"<Super>F12", qt_super + 0x0100002F + 12, "<Super>F12", "Meta+F12"},
      {"<Shift>XF86AudioPlay", 0x02000000 + 0x01000080, "<Shift>XF86AudioPlay", "Shift+Media Play"},
  };
  KdeShortcuts shortcuts = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    // There is no unbind between the cases, so each bind also has to replace the key of the case
    // before it.
    ASSERT_EQ(shortcuts.bind(c.accelerator, {"Dictation", packaged}), BindResult());
    EXPECT_EQ(service->keys(packaged_launcher, "_launch"), one_key(c.code));
    EXPECT_EQ(shortcuts.current_shortcut(), some(c.read_back));
    EXPECT_EQ(service->written_shortcuts().at(packaged_launcher + "/_launch"),
              std::string(c.written) + ",none,Dictation");
  }
}

TEST_F(KdeShortcutsTest, RebindingKeepsTheLauncherOfTheSameCommandAndRetiresOthersFirst) {
  KdeShortcuts shortcuts = open();
  ASSERT_TRUE(shortcuts.bind("<Super>j", {"Dictation", packaged}));
  // A launcher with the same command but an old name and missing lines. It still counts as the
  // program's own, so only a bind that writes the entry anew gives the text expected below.
  write_file(user_apps / packaged_launcher,
             "[Desktop Entry]\nType=Application\nName=Old\nExec=/drup/bin/vesk.toggle\n");

  ASSERT_EQ(shortcuts.bind("<Super>k", {"Dictation", packaged}), BindResult());
  EXPECT_EQ(read_file(user_apps / packaged_launcher), entry_text("Dictation", packaged));
  EXPECT_EQ(service->keys(packaged_launcher, "_launch"), one_key(super_k));
  EXPECT_EQ(shortcuts.current_shortcut(), some("<Super>k"));

  // The same key for another command: the service drops a key another
  // action holds, so the old launcher must have let go of it first.
  ASSERT_EQ(shortcuts.bind("<Super>k", {"Dictation", dbus_form}), BindResult());
  // Both traces of the old launcher must be gone, its file and its keys; otherwise two launchers
  // could claim to be the binding.
  EXPECT_FALSE(std::filesystem::exists(user_apps / packaged_launcher));
  EXPECT_EQ(service->keys(packaged_launcher, "_launch"), KeySequences{});
  EXPECT_EQ(read_file(user_apps / dbus_launcher), entry_text("Dictation", dbus_form));
  EXPECT_EQ(service->keys(dbus_launcher, "_launch"), one_key(super_k));
  EXPECT_EQ(shortcuts.bound_command(), some(dbus_form));
}

// Each case binds one shortcut, snapshots the desktop, makes a second bind fail and expects the
// snapshot to hold again. With another command this takes a real rollback, since the old launcher
// is retired before the new key is tried.
TEST_F(KdeShortcutsTest, ABindThatFailsLeavesTheShortcutBoundBeforeAsItWas) {
  // The session's lock action holds Meta+L; the service gives it to no one
  // else and says nothing.
  service->register_action("ksmserver", "Session Management", "Lock Session", "Lock Session",
                           one_key(super_l));
  const struct {
    const char* name;
    // Sets up the shortcut bound before.
    std::function<void(KdeShortcuts&)> before;
    // What the failing bind asks for; `bound` and `bound_command` are what must still be read back
    // after it.
    std::string accelerator;
    std::string command;
    // Only the start of the message is compared, so the test does not depend on the wording that
    // may follow it.
    std::string error_start;
    std::string bound;
    std::string bound_command;
  } cases[] = {
      {"the same command on a held key",
       [](KdeShortcuts& shortcuts) {
         // A fatal assertion in here leaves only the lambda, so the loop checks for one itself
         // before it goes on.
         ASSERT_TRUE(shortcuts.bind("<Control><Alt>d", {"Dictation", packaged}));
       },
       "<Super>l", packaged, "kglobalaccel did not take <Super>l", "<Control><Alt>d", packaged},
      {"another command on a held key",
       [](KdeShortcuts& shortcuts) {
         ASSERT_TRUE(shortcuts.bind("<Control><Alt>d", {"Dictation", packaged}));
       },
       "<Super>l", dbus_form, "kglobalaccel did not take <Super>l", "<Control><Alt>d", packaged},
      // A launcher in a system directory has only its keys cleared; the new
      // entry cannot be written where the user's directory should be.
      {"an entry that cannot be written",
       [&](KdeShortcuts&) {
         // The shortcut bound before belongs to a system launcher. Its rollback therefore means
         // giving back keys, with no file to restore.
         write_launcher(system_apps, dbus_launcher, dbus_form);
         service->register_action(dbus_launcher, "Dictation", "_launch", "", one_key(super_j));
         // After this, user_apps is a plain file for the rest of the test. The case has to stay
         // last, since the binds of the others write launchers there.
         std::filesystem::remove_all(user_apps);
         write_file(user_apps, "a file where the directory belongs");
       },
       "<Control><Alt>d", packaged, user_apps.string() + ": ", "<Super>j", dbus_form},
  };
  KdeShortcuts shortcuts = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.before(shortcuts));
    // Taken after the setup and right before the failing bind, so that any difference found later
    // comes from that bind alone.
    const Desktop before = desktop();

    const BindResult bound = shortcuts.bind(c.accelerator, {"Dictation", c.command});
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().kind, ActivationError::Kind::Refused);
    EXPECT_TRUE(bound.error().text.starts_with(c.error_start)) << bound.error().text;
    // This covers what the service holds, what it saved and the launcher files at once; the reads
    // that follow check that the port itself also sees the earlier shortcut.
    EXPECT_EQ(desktop(), before);
    EXPECT_EQ(shortcuts.current_shortcut(), some(c.bound));
    EXPECT_EQ(shortcuts.bound_command(), some(c.bound_command));
    // The holder of the wanted key must not lose it to an attempt that failed.
    EXPECT_EQ(service->keys("ksmserver", "Lock Session"), one_key(super_l));
    // Clears the restored shortcut so that the next case starts without one.
    ASSERT_TRUE(shortcuts.unbind());
  }
}

TEST_F(KdeShortcutsTest, ALauncherOnlyInASystemDirectoryIsOwnButOnlyItsKeysAreCleared) {
  write_launcher(system_apps, packaged_launcher, packaged);
  // The launcher and its key are set up behind the port's back; the port recognizes them from the
  // file and the service alone, with no bind of its own before.
  service->register_action(packaged_launcher, "Dictation", "_launch", "", one_key(super_j));
  KdeShortcuts shortcuts = open();
  EXPECT_EQ(shortcuts.current_shortcut(), some("<Super>j"));

  ASSERT_TRUE(shortcuts.unbind());
  EXPECT_EQ(service->keys(packaged_launcher, "_launch"), KeySequences{});
  // The file stays, so the launcher is still known as the program's own. The shortcut nevertheless
  // reads as none, because a launcher without keys is no binding.
  EXPECT_TRUE(std::filesystem::exists(system_apps / packaged_launcher));
  EXPECT_EQ(shortcuts.current_shortcut(), none());
}

// Two own launchers and a foreign one, of which only the second own launcher decides the shortcut:
// the foreign one has a key but another command, and the first own one has no key.
TEST_F(KdeShortcutsTest, TheOwnLauncherWithKeysIsTheBinding) {
  // Neither numbered name is the hash of its command, yet both launchers are expected in the list.
  // A port that only recomputed the expected name would miss them.
  write_launcher(user_apps, "com.halvaren.Vesk.Toggle-00000001.desktop", packaged);
  write_launcher(user_apps, "com.halvaren.Vesk.Toggle-00000002.desktop", percent_form);
  write_launcher(user_apps, "other.desktop", "/usr/bin/other");
  service->register_action("other.desktop", "Other", "_launch", "", one_key(super_j));
  service->register_action("com.halvaren.Vesk.Toggle-00000001.desktop", "Dictation", "_launch", "",
                           {});
  // An empty first place comes before the key.
  service->register_action("com.halvaren.Vesk.Toggle-00000002.desktop", "Dictation", "_launch", "",
                           {{0, 0, 0, 0}, {super_k, 0, 0, 0}});
  KdeShortcuts shortcuts = open();

  auto launchers = shortcuts.list_own_launchers();
  ASSERT_TRUE(launchers);
  // Sorted because the order in which the port lists launchers is not part of what is checked.
  std::sort(launchers->begin(), launchers->end(),
            [](const KdeLauncher& a, const KdeLauncher& b) { return a.component < b.component; });
  // The keyless launcher is listed with an empty list, and the empty first sequence of the other
  // is dropped, which leaves super_k as its first key.
  EXPECT_EQ(*launchers, (std::vector<KdeLauncher>{
                            {"com.halvaren.Vesk.Toggle-00000001.desktop", {}},
                            {"com.halvaren.Vesk.Toggle-00000002.desktop", {super_k}},
                        }));
  EXPECT_EQ(shortcuts.current_shortcut(), some("<Super>k"));
  // Read back unchanged, "%" and all.
  EXPECT_EQ(shortcuts.bound_command(), some(percent_form));
}

TEST_F(KdeShortcutsTest, AKeyWithoutAnAcceleratorFailsTheCurrentShortcut) {
  write_launcher(user_apps, packaged_launcher, packaged);
  // The keypad flag, which no accelerator carries.
  service->register_action(packaged_launcher, "Dictation", "_launch", "",
                           one_key(0x20000000 + super_j));
  KdeShortcuts shortcuts = open();
  // 0x20000000 + 0x1000004A gives the 0x3000004a in the message. The read has to fail here:
  // answering "nothing bound" would hide a key that the launcher does hold.
  EXPECT_EQ(shortcuts.current_shortcut(),
            ShortcutText(vesk::unexpected(
                ActivationError::unreachable("Vesk is bound to Qt key 0x3000004a"))));
}

// A conflict's last text names its holder as component, action and key code with tabs between, as
// in "ksmserver", "Lock Session" and 268435532 for Super with L. That text is all release has to
// find the shortcut again.
TEST_F(KdeShortcutsTest, ConflictsAreTheOtherRegisteredHoldersOfTheKey) {
  service->register_action("ksmserver", "Session Management", "Lock Session", "Lock Session",
                           one_key(super_l));
  // Another program's launcher: its one action is named after the program.
  service->register_action("firefox.desktop", "Firefox", "_launch", "Launch", one_key(super_f));
  KdeShortcuts shortcuts = open();
  // Gives the port a key of its own, so that asking about <Super>j tests that its own launcher is
  // left out.
  ASSERT_TRUE(shortcuts.bind("<Super>j", {"Dictation", packaged}));
  const struct {
    const char* accelerator;
    std::vector<Conflict> conflicts;
  } cases[] = {
      {"<Super>l", {{"Lock Session", false, fmt::format("ksmserver\tLock Session\t{}", super_l)}}},
      {"<Super>F", {{"Firefox", false, fmt::format("firefox.desktop\t_launch\t{}", super_f)}}},
      // The program's own binding is no conflict.
      {"<Super>j", {}},
      {"<Super>x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    auto conflicts = shortcuts.conflicts(c.accelerator);
    ASSERT_TRUE(conflicts) << conflicts.error().message();
    EXPECT_EQ(*conflicts, c.conflicts);
  }
}

// The whole path of taking over a key: ask for conflicts, release the holder found, then bind.
// Without the release the bind fails, since the service does not hand a held key to another
// action.
TEST_F(KdeShortcutsTest, ReplacingReleasesTheOtherHolderAndTakesItsKey) {
  // The second key is there to show that release gives up one key of an action and not the whole
  // action.
  service->register_action("ksmserver", "Session Management", "Lock Session", "Lock Session",
                           {{super_l, 0, 0, 0}, {qt_super + 0x01000000, 0, 0, 0}});
  KdeShortcuts shortcuts = open();
  ASSERT_TRUE(shortcuts.bind("<Control><Alt>d", {"Dictation", packaged}));

  auto conflicts = shortcuts.conflicts("<Super>l");
  ASSERT_TRUE(conflicts);
  ASSERT_EQ(conflicts->size(), 1u);
  ASSERT_EQ(shortcuts.release(conflicts->front()), BindResult());
  ASSERT_EQ(shortcuts.bind("<Super>l", {"Dictation", packaged}), BindResult());
  // The holder keeps its other key.
  EXPECT_EQ(service->keys("ksmserver", "Lock Session"), one_key(qt_super + 0x01000000));
  EXPECT_EQ(service->keys(packaged_launcher, "_launch"), one_key(super_l));
  EXPECT_EQ(shortcuts.current_shortcut(), some("<Super>l"));
  EXPECT_EQ(shortcuts.conflicts("<Super>l"), std::vector<Conflict>{});
}

// An action can hold several sequences, and a press of the released key starts each one whose
// first place has that key. Those go entirely, and the others stay in their order, empty ones
// included.
TEST_F(KdeShortcutsTest, ReleasingDropsOnlyTheSequencesThatBeginWithTheKey) {
  // One sequence of two chords, Control with X and then Control with C. It does not begin with
  // Super and J, so it has to survive the release.
  const std::vector<std::int32_t> ctrl_x_ctrl_c = {qt_control + 0x58, qt_control + 0x43, 0, 0};
  const struct {
    const char* name;
    KeySequences held;
    KeySequences kept;
  } cases[] = {
      {"the key among others",
       {{super_j, 0, 0, 0}, ctrl_x_ctrl_c, {0, 0, 0, 0}, {super_k, 0, 0, 0}},
       {ctrl_x_ctrl_c, {0, 0, 0, 0}, {super_k, 0, 0, 0}}},
      {"a sequence that begins with the key",
       {{qt_control + 0x5A, 0, 0, 0}, {super_j, 0x4B, 0, 0}},
       {{qt_control + 0x5A, 0, 0, 0}}},
  };
  KdeShortcuts shortcuts = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name doubles as the action's identifier, so each case has an action of its own.
    // The first case gives up super_j, which leaves it free for the second.
    service->register_action("org.kde.spectacle", "Spectacle", c.name, "Capture", c.held);
    // Makes sure the service took the sequences as given; otherwise the check after the release
    // could pass or fail for another reason.
    ASSERT_EQ(service->keys("org.kde.spectacle", c.name), c.held);
    // The holder is written by hand with a plus sign before the code, a form that release has to
    // read as the same number, 268435530.
    const Conflict conflict{"Capture", false,
                            fmt::format("org.kde.spectacle\t{}\t+{}", c.name, super_j)};
    ASSERT_EQ(shortcuts.release(conflict), BindResult());
    EXPECT_EQ(service->keys("org.kde.spectacle", c.name), c.kept);
  }
}

TEST_F(KdeShortcutsTest, AComponentNameWithADirectoryPartIsNeverTakenForALauncher) {
  // "../escape.desktop" from the bus names a file next to the applications
  // directory, not in it.
  write_launcher(user_apps.parent_path(), "escape.desktop", packaged);
  // Both files hold a command the port recognizes, so the directory part of the component name is
  // the one thing that keeps them from counting as launchers.
  write_launcher(system_apps, "escape.desktop", packaged);
  service->register_action("../escape.desktop", "Escape", "_launch", "", one_key(super_j));
  // Seen from the system directory this name leads back into that same directory, to a file that
  // does exist. A check that merely looked for the file would be taken in.
  service->register_action("../applications/escape.desktop", "Escape", "_launch", "",
                           one_key(super_k));
  KdeShortcuts shortcuts = open();

  EXPECT_FALSE(shortcuts.is_own_launcher("../escape.desktop"));
  EXPECT_EQ(shortcuts.current_shortcut(), none());
  // Both unbind and bind retire the launchers they take for the program's own. The files and keys
  // checked next would be gone if either had counted these two.
  ASSERT_TRUE(shortcuts.unbind());
  ASSERT_TRUE(shortcuts.bind("<Super>l", {"Dictation", packaged}));
  EXPECT_TRUE(std::filesystem::exists(user_apps.parent_path() / "escape.desktop"));
  EXPECT_TRUE(std::filesystem::exists(system_apps / "escape.desktop"));
  EXPECT_EQ(service->keys("../escape.desktop", "_launch"), one_key(super_j));
  EXPECT_EQ(service->keys("../applications/escape.desktop", "_launch"), one_key(super_k));

  // Not being an own launcher, the component is an ordinary holder of the key and shows up as a
  // conflict.
  auto conflicts = shortcuts.conflicts("<Super>j");
  ASSERT_TRUE(conflicts);
  EXPECT_EQ(conflicts->size(), 1u);
}

// A change is awaited by waiting for the counter. Silence needs the fence: it waits for a later
// event of the same kind, and then a counter still at zero shows that the earlier one was not
// reported.
TEST_F(KdeShortcutsTest, TheWatchFollowsTheSignalAndLauncherFilesUntilItEnds) {
  KdeShortcuts shortcuts = open();
  int changes = 0;
  Subscription watch = shortcuts.watch([&] { ++changes; });
  Fence fence(user_apps, *service);

  fence.change_foreign_key();
  ASSERT_TRUE(test::iterate_until([&] { return changes > 0; }));

  changes = 0;
  // The fence's own file is no launcher either, so the counter stays at zero only if the watch
  // ignores both files.
  write_file(user_apps / "notes.txt", "not a launcher");
  fence.pass_files(user_apps);
  EXPECT_EQ(changes, 0);

  ASSERT_TRUE(shortcuts.bind("<Super>j", {"Dictation", packaged}));
  ASSERT_TRUE(test::iterate_until([&] { return changes > 0; }));

  changes = 0;
  // A launcher that is moved away is not deleted, only renamed, and the watch has to report that
  // as well.
  std::filesystem::rename(user_apps / packaged_launcher, root / "moved-away.desktop");
  ASSERT_TRUE(test::iterate_until([&] { return changes > 0; }));

  watch.unsubscribe();
  changes = 0;
  // The watch has two sources, the service's signal and the directory, and each is tested for
  // silence by its own fence after the watch has ended.
  fence.pass_signals();
  write_file(user_apps / "late.desktop", entry_text("Late", "late"));
  fence.pass_files(user_apps);
  EXPECT_EQ(changes, 0);
}

// No KGlobalAccel on the bus, and none that it could start: a call the port
// made would fail.
TEST(KdeShortcutsWithoutService, TextsWithoutAQtKeyAreRefusedOrConflictWithNothingUnasked) {
  const test::PrivateContext context;
  const test::PrivateBus bus;
  const TempDir root;
  KdeShortcuts shortcuts({root / "applications"}, retain(bus.connection()), is_test_toggle_command);
  for (const char* text : {"<Meta>j", "<Hyper>F1", "<Super>F36", "", "<Super>", "<x>j", "a<b"}) {
    SCOPED_TRACE(text);
    // The refusal also proves that no call was made: with nobody on this bus a call would end as
    // unreachable instead. F36 is among the texts because Qt's function keys stop at F35.
    EXPECT_EQ(shortcuts.bind(text, {"Dictation", packaged}),
              refused(std::string("Plasma has no key for ") + text));
    // A text without a Qt key cannot be held by anyone, so the answer is an empty list and not an
    // error.
    EXPECT_EQ(shortcuts.conflicts(text), std::vector<Conflict>{});
  }
  // The refusal comes before anything is written; not even the directory for the launcher is
  // created.
  EXPECT_FALSE(std::filesystem::exists(root / "applications"));
}

// A holder must have three parts, the last a decimal number that fits a signed 32-bit integer.
// 2147483648 is one above that range and -2147483649 one below it; a leading space or a doubled
// sign is refused too.
TEST(KdeShortcutsWithoutService, HoldersThatAreNoKGlobalAccelShortcutAreRefusedUnasked) {
  const test::PrivateContext context;
  const test::PrivateBus bus;
  KdeShortcuts shortcuts({}, retain(bus.connection()), is_test_toggle_command);
  const struct {
    std::string holder;
    // The holder as the message shows it: in double quotes, with each tab written as a backslash
    // and a "t".
    std::string quoted;
  } cases[] = {
      {"org.kde.spectacle\tScreenShot", R"("org.kde.spectacle\tScreenShot")"},
      {"c\ta\tx", R"("c\ta\tx")"},
      {"c\ta\t", R"("c\ta\t")"},
      {"c\ta\t2147483648", R"("c\ta\t2147483648")"},
      {"c\ta\t-2147483649", R"("c\ta\t-2147483649")"},
      {"c\ta\t+-1", R"("c\ta\t+-1")"},
      {"c\ta\t 5", R"("c\ta\t 5")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(shortcuts.release({"x", false, c.holder}),
              refused(c.quoted + " is not a kglobalaccel shortcut"));
  }
  // The smallest key code is one: the release asks the service, which is
  // not there.
  const BindResult asked = shortcuts.release({"x", false, "c\ta\t-2147483648"});
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().kind, ActivationError::Kind::Unreachable);
  // The first thing release asks for is the keys the action holds now, so that is the call named
  // in the error.
  EXPECT_TRUE(asked.error().text.starts_with("shortcutKeys: ")) << asked.error().text;
}

// The first three lookups fail and the fourth succeeds. Between four attempts lie three pauses of
// 100 ms, hence the 300 ms expected as the least time.
TEST_F(ScriptedKdeShortcutsTest, RegisterRetriesEvery100MsUntilTheComponentAppears) {
  FakeKGlobalAccel fake(json{{"appear_after", 3}});
  KdeShortcuts shortcuts = open();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(shortcuts.bind("<Super>j", {"Dictation", packaged}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  const std::string do_register =
      fmt::format(R"(doRegister [["{}","","Dictation",""]])", packaged_launcher);
  const std::string get_component = fmt::format(R"(getComponent ["{}"])", packaged_launcher);
  // Before it registers anything, bind lists the components to find launchers of its own to
  // retire.
  std::vector<std::string> expected{"allMainComponents []"};
  // Each attempt registers again before it looks, rather than only repeating the lookup.
  for (int attempt = 0; attempt < 4; ++attempt) {
    expected.push_back(do_register);
    expected.push_back(get_component);
  }
  std::vector<std::string> calls = fake.calls();
  ASSERT_GE(calls.size(), expected.size());
  // The calls after the component has appeared are cut off, since this test is about the retries
  // alone.
  calls.resize(expected.size());
  EXPECT_EQ(calls, expected);
}

// With -1 the component never appears. The bind must end by itself, and the recorded calls must be
// the attempts followed by the cleanup and nothing else.
TEST_F(ScriptedKdeShortcutsTest, RegisterGivesUpThreeSecondsAfterItStartedAndTakesItBack) {
  FakeKGlobalAccel fake(json{{"appear_after", -1}});
  KdeShortcuts shortcuts = open();
  const auto start = std::chrono::steady_clock::now();
  auto bound = shortcuts.bind("<Super>j", {"Dictation", packaged});
  const auto waited = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(),
            ActivationError::unreachable("kglobalaccel did not find " + packaged_launcher));
  EXPECT_GE(waited, std::chrono::seconds(3));
  std::vector<std::string> calls = fake.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "allMainComponents []");
  std::size_t attempts = 0;
  std::size_t i = 1;
  // Steps through the calls in pairs of registration and lookup. It stops at the first other call,
  // so `i` afterwards marks where the cleanup begins.
  for (; i < calls.size() && calls[i].starts_with("doRegister "); i += 2) {
    ASSERT_LT(i + 1, calls.size());
    EXPECT_TRUE(calls[i + 1].starts_with("getComponent ")) << calls[i + 1];
    ++attempts;
  }
  // 100 ms between attempts: at most 31 fit into 3 s, and far more than one
  // ran.
  EXPECT_LE(attempts, 31u);
  EXPECT_GE(attempts, 5u);
  // The component it registered has no key and no action left, and the
  // entry it wrote is gone.
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(i));
  // The order counts as well: the keys are let go first, and the actions are unregistered after
  // that.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       fmt::format(R"(setForeignShortcutKeys [["{}","_launch","",""],[]])",
                                   packaged_launcher),
                       fmt::format(R"(unregister ["{}",""])", packaged_launcher),
                       fmt::format(R"(unregister ["{}","_launch"])", packaged_launcher),
                   }));
  EXPECT_FALSE(std::filesystem::exists(user_apps / packaged_launcher));
}

// Each method that bind uses fails once in turn. The error must carry the method's name in front
// and the service's own text after it, so that a report shows which step broke.
TEST_F(ScriptedKdeShortcutsTest, FailedCallsNameTheMethod) {
  const struct {
    const char* failing;
    const char* text;
  } cases[] = {
      {"allMainComponents", "allMainComponents: "},
      {"doRegister", "doRegister: "},
      {"getComponent", "getComponent: "},
      {"unregister", "unregister: "},
      {"setForeignShortcutKeys", "setForeignShortcutKeys: "},
      {"shortcutKeys", "shortcutKeys: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // A new fake for each case, since the failing method is fixed when it is created; it ends with
    // the loop's round.
    FakeKGlobalAccel fake(json{{"fail", {{c.failing, "broken"}}}});
    KdeShortcuts shortcuts = open();
    auto bound = shortcuts.bind("<Super>j", {"Dictation", packaged});
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().kind, ActivationError::Kind::Unreachable);
    EXPECT_TRUE(bound.error().text.starts_with(c.text)) << bound.error().text;
    EXPECT_NE(bound.error().text.find("broken"), std::string::npos) << bound.error().text;
    // Holds for each failing step, whether it comes before the entry is written or after it.
    EXPECT_FALSE(std::filesystem::exists(user_apps / packaged_launcher));
  }
  {
    // Asking for conflicts uses a call that bind's cases above do not cover, so it gets a case of
    // its own.
    FakeKGlobalAccel fake(json{{"fail", {{"globalShortcutsByKey", "broken"}}}});
    KdeShortcuts shortcuts = open();
    auto conflicts = shortcuts.conflicts("<Super>j");
    ASSERT_FALSE(conflicts);
    EXPECT_TRUE(conflicts.error().text.starts_with("globalShortcutsByKey: "));
  }
  // No service at all.
  const test::PrivateBus empty;
  // On a bus where nobody answers for KGlobalAccel, the error has the same form as that of a
  // service that answers with a failure.
  KdeShortcuts shortcuts({user_apps}, retain(empty.connection()), is_test_toggle_command);
  auto current = shortcuts.current_shortcut();
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().kind, ActivationError::Kind::Unreachable);
  EXPECT_TRUE(current.error().text.starts_with("allMainComponents: ")) << current.error().text;
}

TEST_F(ScriptedKdeShortcutsTest, WithoutAnApplicationsDirectoryNothingIsRetired) {
  FakeKGlobalAccel fake;
  KdeShortcuts without_dirs({}, *connect_session_bus(), is_test_toggle_command);
  // The missing directory is noticed after the components are listed but before anything is
  // registered, so the service is left with no component to take back.
  EXPECT_EQ(
      without_dirs.bind("<Super>j", {"Dictation", packaged}),
      BindResult(vesk::unexpected(ActivationError::unreachable("no applications directory"))));
  EXPECT_EQ(fake.calls(), std::vector<std::string>{"allMainComponents []"});
}

// Opening only connects and collects directories. Any call recorded by the fake at this point
// would mean that opening the port already talks to the service.
TEST(KdeShortcutsOpen, UsesTheSessionBusAndGLibsDataDirectoriesWithoutCallingKGlobalAccel) {
  test::PrivateContext context;
  FakeKGlobalAccel fake;
  auto shortcuts = open_kglobalaccel(is_test_toggle_command);
  ASSERT_TRUE(shortcuts) << shortcuts.error().message();
  EXPECT_EQ(fake.calls(), std::vector<std::string>{});

  const std::vector<std::filesystem::path> dirs = kde_application_dirs();
  ASSERT_FALSE(dirs.empty());
  // The user's directory has to come first, because that is where the port writes its launchers.
  EXPECT_EQ(dirs.front(), std::filesystem::path(g_getenv("XDG_DATA_HOME")) / "applications");
  // One directory for the user and one for each system data directory that GLib reports; the cast
  // is needed because g_strv_length takes a pointer to non-const strings.
  EXPECT_EQ(dirs.size(), 1 + g_strv_length(const_cast<gchar**>(g_get_system_data_dirs())));
}

} // namespace
} // namespace vesk
