// The KDE shortcut port against a scripted KGlobalAccel on the private bus.
#include "platform/kde/kde_shortcuts.hpp"

#include "child_process.hpp"
#include "printers.hpp"
#include "test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace vesk {
namespace {

// The fake keeps its components in the seed's order.
using json = nlohmann::ordered_json;
using test::FakeKGlobalAccel;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string packaged = "/drup/bin/vesk.toggle";
const std::string dbus_form =
    "gdbus call --session --dest com.halvaren.Vesk.Dictation --object-path "
    "/com/halvaren/Vesk/Dictation --method com.halvaren.Vesk.Dictation.Toggle";
// A packaged command of another instance; it holds a "%".
const std::string percent_form = "/drup/bin/vesk_50%.toggle";

const std::string packaged_launcher = "com.halvaren.Vesk.Toggle-abb52e83.desktop";
const std::string dbus_launcher = "com.halvaren.Vesk.Toggle-e6ef3e14.desktop";

constexpr std::int32_t super_j = 0x10000000 + 0x4A;
constexpr std::int32_t super_k = 0x10000000 + 0x4B;

// Stands in for the toggle command's recognition rule: these tests only
// need it to accept the commands they bind.
using ShortcutText = vesk::expected<std::optional<std::string>, ActivationError>;

ShortcutText some(const std::string& text) {
  return std::optional<std::string>(text);
}

ShortcutText none() {
  return std::optional<std::string>();
}

bool is_test_toggle_command(std::string_view command) {
  return command == packaged || command == dbus_form || command == percent_form;
}

std::string entry_text(const std::string& name, const std::string& exec) {
  return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\nNoDisplay=true\n"
                     "StartupNotify=false\nX-KDE-GlobalAccel-CommandShortcut=true\n",
                     name, exec);
}

std::string ids(const std::string& component, const std::string& action = "_launch") {
  return fmt::format(R"(["{}","{}","",""])", component, action);
}

// Key sequences as the fake records them: each one a structure of one
// integer array.
std::string keys_json(const std::vector<std::vector<std::int32_t>>& sequences) {
  json list = json::array();
  for (const std::vector<std::int32_t>& keys : sequences)
    list.push_back(json::array({keys}));
  return list.dump();
}

// A component of the fake's table with one action.
json component(const std::string& friendly, const std::string& action,
               const std::string& action_friendly,
               const std::vector<std::vector<std::int32_t>>& keys) {
  return {{"friendly", friendly},
          {"actions", {{action, {{"friendly", action_friendly}, {"keys", keys}}}}}};
}

json launcher_component(const std::vector<std::vector<std::int32_t>>& keys) {
  return component("Dictation", "_launch", "", keys);
}

std::vector<std::vector<std::int32_t>> stored_keys(const json& state, const std::string& name,
                                                   const std::string& action = "_launch") {
  return state.at(name)
      .at("actions")
      .at(action)
      .at("keys")
      .get<std::vector<std::vector<std::int32_t>>>();
}

// What the test itself sees of a directory and of KGlobalAccel's signal, on
// the same context and bus connection as the watch under test. GIO hands an
// event to every watcher of the directory (a signal to every subscriber of
// the connection) before it takes the next one: once the test has seen a
// later event, the watch has been handed the earlier one, and draining the
// context delivers it. That shows a watch that is never told.
class Fence {
public:
  explicit Fence(const std::filesystem::path& dir) {
    Ref<GFile> file = adopt(g_file_new_for_path(dir.c_str()));
    monitor_ = adopt(g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    g_signal_connect(monitor_.get(), "changed",
                     G_CALLBACK(+[](GFileMonitor*, GFile* changed, GFile*, GFileMonitorEvent,
                                    std::set<std::string>* seen) {
                       GCharPtr name(g_file_get_basename(changed));
                       seen->insert(name.str());
                     }),
                     &files_);
    auto bus = connect_session_bus();
    EXPECT_TRUE(bus) << bus.error().message();
    bus_ = *bus;
    signal_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.kde.KGlobalAccel", "yourShortcutsChanged", "/kglobalaccel", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer count) { ++*static_cast<int*>(count); },
        &signals_, nullptr);
  }
  ~Fence() {
    g_dbus_connection_signal_unsubscribe(bus_, signal_);
    g_file_monitor_cancel(monitor_);
  }
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;

  // Writes a file of no meaning to the watch after whatever came before and
  // waits until the test has seen it; then drains.
  void pass_files(const std::filesystem::path& dir) {
    const std::string name = "fence-" + std::to_string(++fences_);
    write_file(dir / name, "");
    EXPECT_TRUE(test::iterate_until([&] { return files_.contains(name); }));
    test::drain();
  }
  // Emits the signal twice and waits until the test has seen both (the
  // first has then been handed to every subscriber); then drains.
  void pass_signals(const FakeKGlobalAccel& fake) {
    const int before = signals_;
    fake.emit_changed();
    fake.emit_changed();
    EXPECT_TRUE(test::iterate_until([&] { return signals_ >= before + 2; }));
    test::drain();
  }

private:
  Ref<GFileMonitor> monitor_;
  std::set<std::string> files_;
  Ref<GDBusConnection> bus_;
  guint signal_ = 0;
  int signals_ = 0;
  int fences_ = 0;
};

class KdeShortcutsTest : public ::testing::Test {
protected:
  KdeShortcutsTest()
      : user_apps(root / "user/applications"), system_apps(root / "system/applications") {
    std::filesystem::create_directories(user_apps);
    std::filesystem::create_directories(system_apps);
  }

  KdeShortcuts open() {
    auto bus = connect_session_bus();
    EXPECT_TRUE(bus) << bus.error().message();
    return KdeShortcuts({user_apps, system_apps}, *bus, is_test_toggle_command);
  }

  void write_launcher(const std::filesystem::path& dir, const std::string& name,
                      const std::string& command) {
    std::string exec;
    for (char c : command)
      exec += c == '%' ? std::string("%%") : std::string(1, c);
    write_file(dir / name, entry_text("Dictation", exec));
  }

  test::PrivateContext context;
  TempDir root;
  std::filesystem::path user_apps;
  std::filesystem::path system_apps;
};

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

TEST_F(KdeShortcutsTest, BindWritesTheLauncherRegistersItAndReadsTheKeyBack) {
  for (const std::string& command : {packaged, dbus_form}) {
    SCOPED_TRACE(command);
    FakeKGlobalAccel fake;
    KdeShortcuts shortcuts = open();
    const std::string name = launcher_file_name(command);

    ASSERT_EQ(shortcuts.bind("<Super>j", {"Dictation", command}),
              (vesk::expected<void, ActivationError>()));
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "allMainComponents []",
                                fmt::format(R"(doRegister [["{}","","Dictation",""]])", name),
                                fmt::format(R"(getComponent ["{}"])", name),
                                fmt::format(R"(unregister ["{}",""])", name),
                                fmt::format("setForeignShortcutKeys [{},{}]", ids(name),
                                            keys_json({{{super_j, 0, 0, 0}}})),
                                fmt::format("shortcutKeys [{}]", ids(name)),
                            }));
    EXPECT_EQ(read_file(user_apps / name), entry_text("Dictation", command));
    EXPECT_EQ(stored_keys(fake.state(), name),
              (std::vector<std::vector<std::int32_t>>{{super_j, 0, 0, 0}}));
    EXPECT_EQ(shortcuts.current_shortcut(), some("<Super>j"));
    EXPECT_EQ(shortcuts.bound_command(), some(command));
    std::filesystem::remove(user_apps / name);
  }
}

TEST_F(KdeShortcutsTest, RegisterRetriesEvery100MsUntilTheComponentAppears) {
  FakeKGlobalAccel fake(json{{"appear_after", 3}});
  KdeShortcuts shortcuts = open();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(shortcuts.bind("<Super>j", {"Dictation", packaged}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  const std::string do_register =
      fmt::format(R"(doRegister [["{}","","Dictation",""]])", packaged_launcher);
  const std::string get_component = fmt::format(R"(getComponent ["{}"])", packaged_launcher);
  std::vector<std::string> expected{"allMainComponents []"};
  for (int attempt = 0; attempt < 4; ++attempt) {
    expected.push_back(do_register);
    expected.push_back(get_component);
  }
  std::vector<std::string> calls = fake.calls();
  ASSERT_GE(calls.size(), expected.size());
  calls.resize(expected.size());
  EXPECT_EQ(calls, expected);
}

TEST_F(KdeShortcutsTest, RegisterGivesUpThreeSecondsAfterItStarted) {
  FakeKGlobalAccel fake(json{{"appear_after", -1}});
  KdeShortcuts shortcuts = open();
  const auto start = std::chrono::steady_clock::now();
  auto bound = shortcuts.bind("<Super>j", {"Dictation", packaged});
  const auto waited = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(),
            ActivationError::unreachable("kglobalaccel did not find " + packaged_launcher));
  EXPECT_GE(waited, std::chrono::seconds(3));
  const std::vector<std::string> calls = fake.calls();
  std::size_t attempts = 0;
  for (std::size_t i = 1; i < calls.size(); i += 2) {
    EXPECT_TRUE(calls[i].starts_with("doRegister ")) << calls[i];
    ASSERT_LT(i + 1, calls.size());
    EXPECT_TRUE(calls[i + 1].starts_with("getComponent ")) << calls[i + 1];
    ++attempts;
  }
  // 100 ms between attempts: at most 31 fit into 3 s, and far more than one
  // ran.
  EXPECT_LE(attempts, 31u);
  EXPECT_GE(attempts, 5u);
}

TEST_F(KdeShortcutsTest, RebindingKeepsTheLauncherOfTheSameCommandAndRetiresOthers) {
  FakeKGlobalAccel fake;
  KdeShortcuts shortcuts = open();
  ASSERT_TRUE(shortcuts.bind("<Super>j", {"Dictation", packaged}));
  write_file(user_apps / packaged_launcher,
             "[Desktop Entry]\nType=Application\nName=Old\nExec=/drup/bin/vesk.toggle\n");

  ASSERT_TRUE(shortcuts.bind("<Super>k", {"Dictation", packaged}));
  EXPECT_EQ(read_file(user_apps / packaged_launcher), entry_text("Dictation", packaged));
  for (const std::string& call : fake.calls())
    EXPECT_NE(call, fmt::format("setForeignShortcutKeys [{},[]]", ids(packaged_launcher)));
  EXPECT_EQ(shortcuts.current_shortcut(), some("<Super>k"));

  const std::size_t before = fake.calls().size();
  ASSERT_TRUE(shortcuts.bind("<Super>k", {"Dictation", dbus_form}));
  std::vector<std::string> calls = fake.calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "allMainComponents []");
  EXPECT_EQ(calls[1], fmt::format("shortcutKeys [{}]", ids(packaged_launcher)));
  EXPECT_EQ(calls[2], fmt::format("setForeignShortcutKeys [{},[]]", ids(packaged_launcher)));
  EXPECT_TRUE(calls[3].starts_with("doRegister [[\"" + dbus_launcher)) << calls[3];
  EXPECT_FALSE(std::filesystem::exists(user_apps / packaged_launcher));
  EXPECT_EQ(read_file(user_apps / dbus_launcher), entry_text("Dictation", dbus_form));
  EXPECT_TRUE(stored_keys(fake.state(), packaged_launcher).empty());
  EXPECT_EQ(shortcuts.bound_command(), some(dbus_form));
}

TEST_F(KdeShortcutsTest, ALauncherOnlyInASystemDirectoryIsOwnButOnlyItsKeysAreCleared) {
  write_launcher(system_apps, packaged_launcher, packaged);
  FakeKGlobalAccel fake(
      json{{"components", {{packaged_launcher, launcher_component({{super_j, 0, 0, 0}})}}}});
  KdeShortcuts shortcuts = open();
  EXPECT_EQ(shortcuts.current_shortcut(), some("<Super>j"));

  ASSERT_TRUE(shortcuts.unbind());
  EXPECT_TRUE(stored_keys(fake.state(), packaged_launcher).empty());
  EXPECT_TRUE(std::filesystem::exists(system_apps / packaged_launcher));
  EXPECT_EQ(shortcuts.current_shortcut(), none());
}

TEST_F(KdeShortcutsTest, TheFirstOwnLauncherWithKeysIsTheBinding) {
  write_launcher(user_apps, "com.halvaren.Vesk.Toggle-00000001.desktop", packaged);
  write_launcher(user_apps, "com.halvaren.Vesk.Toggle-00000002.desktop", percent_form);
  write_launcher(user_apps, "other.desktop", "/usr/bin/other");
  FakeKGlobalAccel fake(
      json{{"components",
            {{"other.desktop", launcher_component({{super_j, 0, 0, 0}})},
             {"com.halvaren.Vesk.Toggle-00000001.desktop", launcher_component({})},
             {"com.halvaren.Vesk.Toggle-00000002.desktop",
              launcher_component({{0, 0, 0, 0}, {super_k, 0, 0, 0}})}}}});
  KdeShortcuts shortcuts = open();

  auto launchers = shortcuts.list_own_launchers();
  ASSERT_TRUE(launchers);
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
  FakeKGlobalAccel fake(
      json{{"components",
            {{packaged_launcher, launcher_component({{0x20000000 + super_j, 0, 0, 0}})}}}});
  KdeShortcuts shortcuts = open();
  EXPECT_EQ(shortcuts.current_shortcut(),
            (vesk::expected<std::optional<std::string>, ActivationError>(vesk::unexpected(
                ActivationError::unreachable("Vesk is bound to Qt key 0x3000004a")))));
}

TEST_F(KdeShortcutsTest, OtherHoldersOfAKeyAreConflictsAndTheOwnLauncherIsNot) {
  write_launcher(user_apps, packaged_launcher, packaged);
  FakeKGlobalAccel fake(json{
      {"components",
       {{packaged_launcher, launcher_component({{super_j, 0, 0, 0}})},
        {"org.kde.spectacle", component("Spectacle", "RectangularRegionScreenShot",
                                        "Capture Rectangular Region", {{super_j, 0, 0, 0}})},
        {"firefox.desktop", component("Firefox", "_launch", "Launch", {{super_j, 0, 0, 0}})}}}});
  KdeShortcuts shortcuts = open();

  auto conflicts = shortcuts.conflicts("<Super>j");
  ASSERT_TRUE(conflicts);
  EXPECT_EQ(*conflicts,
            (std::vector<Conflict>{
                {"Capture Rectangular Region", false,
                 fmt::format("org.kde.spectacle\tRectangularRegionScreenShot\t{}", super_j)},
                {"Firefox", false, fmt::format("firefox.desktop\t_launch\t{}", super_j)},
            }));
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                              fmt::format("globalShortcutsByKey [[[{},0,0,0]],0]", super_j)}));
}

TEST_F(KdeShortcutsTest, TextsWithoutAQtKeyAreRefusedOrConflictWithNothing) {
  FakeKGlobalAccel fake;
  KdeShortcuts shortcuts = open();
  for (const char* text : {"<Meta>j", "<Hyper>F1", "<Super>F36", "", "<Super>", "<x>j", "a<b"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(shortcuts.bind(text, {"Dictation", packaged}),
              (vesk::expected<void, ActivationError>(vesk::unexpected(
                  ActivationError::refused(std::string("Plasma has no key for ") + text)))));
    EXPECT_EQ(shortcuts.conflicts(text), std::vector<Conflict>{});
  }
  EXPECT_EQ(fake.calls(), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(user_apps));
}

TEST_F(KdeShortcutsTest, ReleasingDropsOnlyTheSequencesThatHoldTheKey) {
  const std::vector<std::vector<std::int32_t>> held = {
      {super_j, 0, 0, 0},    {0x04000000 + 0x58, 0x04000000 + 0x43, 0, 0}, // Ctrl+X, Ctrl+C
      {super_j, 0x4B, 0, 0},                                               // begins with the key
      {0, 0, 0, 0},                                                        // an empty primary place
      {super_k, 0, 0, 0},
  };
  FakeKGlobalAccel fake(
      json{{"components",
            {{"org.kde.spectacle",
              component("Spectacle", "RectangularRegionScreenShot", "Capture", held)}}}});
  KdeShortcuts shortcuts = open();

  const Conflict conflict{
      "Capture", false,
      fmt::format("org.kde.spectacle\tRectangularRegionScreenShot\t+{}", super_j)};
  ASSERT_EQ(shortcuts.release(conflict), (vesk::expected<void, ActivationError>()));
  const std::vector<std::vector<std::int32_t>> kept = {
      {0x04000000 + 0x58, 0x04000000 + 0x43, 0, 0},
      {0, 0, 0, 0},
      {super_k, 0, 0, 0},
  };
  EXPECT_EQ(
      fake.calls(),
      (std::vector<std::string>{
          fmt::format("shortcutKeys [{}]", ids("org.kde.spectacle", "RectangularRegionScreenShot")),
          fmt::format("setForeignShortcutKeys [{},{}]",
                      ids("org.kde.spectacle", "RectangularRegionScreenShot"), keys_json(kept)),
      }));
  EXPECT_EQ(stored_keys(fake.state(), "org.kde.spectacle", "RectangularRegionScreenShot"), kept);
}

TEST_F(KdeShortcutsTest, HoldersThatAreNoKGlobalAccelShortcutAreRefused) {
  FakeKGlobalAccel fake;
  KdeShortcuts shortcuts = open();
  const struct {
    std::string holder;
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
              (vesk::expected<void, ActivationError>(vesk::unexpected(
                  ActivationError::refused(c.quoted + " is not a kglobalaccel shortcut")))));
  }
  EXPECT_EQ(fake.calls(), std::vector<std::string>{});
  EXPECT_TRUE(shortcuts.release({"x", false, "c\ta\t-2147483648"}));
}

TEST_F(KdeShortcutsTest, AComponentNameWithADirectoryPartIsNeverTakenForALauncher) {
  // "../escape.desktop" from the bus names a file next to the applications
  // directory, not in it.
  write_launcher(user_apps.parent_path(), "escape.desktop", packaged);
  write_launcher(system_apps, "escape.desktop", packaged);
  FakeKGlobalAccel fake(
      json{{"components",
            {{"../escape.desktop", launcher_component({{super_j, 0, 0, 0}})},
             {"../applications/escape.desktop", launcher_component({{super_k, 0, 0, 0}})}}}});
  KdeShortcuts shortcuts = open();

  EXPECT_FALSE(shortcuts.is_own_launcher("../escape.desktop"));
  EXPECT_EQ(shortcuts.current_shortcut(), none());
  ASSERT_TRUE(shortcuts.unbind());
  ASSERT_TRUE(shortcuts.bind("<Super>l", {"Dictation", packaged}));
  EXPECT_TRUE(std::filesystem::exists(user_apps.parent_path() / "escape.desktop"));
  EXPECT_TRUE(std::filesystem::exists(system_apps / "escape.desktop"));
  EXPECT_EQ(stored_keys(fake.state(), "../escape.desktop"),
            (std::vector<std::vector<std::int32_t>>{{super_j, 0, 0, 0}}));
  for (const std::string& call : fake.calls())
    EXPECT_FALSE(call.starts_with("setForeignShortcutKeys [[\"../")) << call;

  auto conflicts = shortcuts.conflicts("<Super>j");
  ASSERT_TRUE(conflicts);
  EXPECT_EQ(conflicts->size(), 1u);
}

TEST_F(KdeShortcutsTest, FailedCallsNameTheMethod) {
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
    FakeKGlobalAccel fake(json{{"fail", {{c.failing, "broken"}}}});
    KdeShortcuts shortcuts = open();
    auto bound = shortcuts.bind("<Super>j", {"Dictation", packaged});
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().kind, ActivationError::Kind::Unreachable);
    EXPECT_TRUE(bound.error().text.starts_with(c.text)) << bound.error().text;
    EXPECT_NE(bound.error().text.find("broken"), std::string::npos) << bound.error().text;
    std::filesystem::remove(user_apps / packaged_launcher);
  }
  {
    FakeKGlobalAccel fake(json{{"fail", {{"globalShortcutsByKey", "broken"}}}});
    KdeShortcuts shortcuts = open();
    auto conflicts = shortcuts.conflicts("<Super>j");
    ASSERT_FALSE(conflicts);
    EXPECT_TRUE(conflicts.error().text.starts_with("globalShortcutsByKey: "));
  }
  // No service at all.
  KdeShortcuts shortcuts = open();
  auto current = shortcuts.current_shortcut();
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().kind, ActivationError::Kind::Unreachable);
  EXPECT_TRUE(current.error().text.starts_with("allMainComponents: ")) << current.error().text;
}

TEST_F(KdeShortcutsTest, AKeyKGlobalAccelDoesNotKeepIsRefused) {
  FakeKGlobalAccel fake(json{{"refuse_keys", {packaged_launcher}}});
  KdeShortcuts shortcuts = open();
  EXPECT_EQ(shortcuts.bind("<Super>j", {"Dictation", packaged}),
            (vesk::expected<void, ActivationError>(
                vesk::unexpected(ActivationError::refused("kglobalaccel did not take <Super>j")))));
}

TEST_F(KdeShortcutsTest, ALauncherThatCannotBeWrittenIsRefusedBeforeRegistering) {
  std::filesystem::remove(user_apps);
  write_file(user_apps, "a file where the directory belongs");
  FakeKGlobalAccel fake;
  KdeShortcuts shortcuts = open();
  auto bound = shortcuts.bind("<Super>j", {"Dictation", packaged});
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().kind, ActivationError::Kind::Refused);
  EXPECT_TRUE(bound.error().text.starts_with(user_apps.string() + ": ")) << bound.error().text;
  EXPECT_EQ(fake.calls(), std::vector<std::string>{"allMainComponents []"});

  KdeShortcuts without_dirs({}, *connect_session_bus(), is_test_toggle_command);
  EXPECT_EQ(without_dirs.bind("<Super>j", {"Dictation", packaged}),
            (vesk::expected<void, ActivationError>(
                vesk::unexpected(ActivationError::unreachable("no applications directory")))));
}

TEST_F(KdeShortcutsTest, TheWatchFollowsTheSignalAndLauncherFilesUntilItEnds) {
  FakeKGlobalAccel fake;
  KdeShortcuts shortcuts = open();
  int changes = 0;
  Subscription watch = shortcuts.watch([&] { ++changes; });

  fake.emit_changed();
  ASSERT_TRUE(test::iterate_until([&] { return changes > 0; }));

  Fence fence(user_apps);
  changes = 0;
  write_file(user_apps / "notes.txt", "not a launcher");
  fence.pass_files(user_apps);
  EXPECT_EQ(changes, 0);

  ASSERT_TRUE(shortcuts.bind("<Super>j", {"Dictation", packaged}));
  ASSERT_TRUE(test::iterate_until([&] { return changes > 0; }));

  changes = 0;
  std::filesystem::rename(user_apps / packaged_launcher, root / "moved-away.desktop");
  ASSERT_TRUE(test::iterate_until([&] { return changes > 0; }));

  watch.unsubscribe();
  changes = 0;
  fence.pass_signals(fake);
  write_file(user_apps / "late.desktop", entry_text("Late", "late"));
  fence.pass_files(user_apps);
  EXPECT_EQ(changes, 0);
}

TEST(KdeShortcutsOpen, UsesTheSessionBusAndGLibsDataDirectoriesWithoutCallingKGlobalAccel) {
  test::PrivateContext context;
  FakeKGlobalAccel fake;
  auto shortcuts = open_kglobalaccel(is_test_toggle_command);
  ASSERT_TRUE(shortcuts) << shortcuts.error().message();
  EXPECT_EQ(fake.calls(), std::vector<std::string>{});

  const std::vector<std::filesystem::path> dirs = kde_application_dirs();
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(dirs.front(), std::filesystem::path(g_getenv("XDG_DATA_HOME")) / "applications");
  EXPECT_EQ(dirs.size(), 1 + g_strv_length(const_cast<gchar**>(g_get_system_data_dirs())));
}

} // namespace
} // namespace vesk
