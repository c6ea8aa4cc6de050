// The GNOME Shell extension component against a scripted shell on the
// test's session bus, copies in temporary data directories and the shell's
// real schema on keyfile settings.
#include "fake_timer.hpp"
#include "gnome_fixtures.hpp"
#include "platform/gnome/gnome_components.hpp"
#include "platform/gnome/shell_schema.hpp"
#include "small_filesystem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <system_error>

namespace vesk {
namespace {

using test::extension_info;
using test::FakeShell;
using test::get_list;
using test::KeyfileSettings;
using test::SchemaFixture;
using test::set_list;
using test::system_extension;
using test::TempDir;
using namespace std::chrono_literals;
using Kind = DesktopComponentStatus::Kind;
using Block = DesktopComponentBlock;

// Directory name, list entry and call argument at once. Several expected messages below spell the
// id out literally, so a change of the constant has to be made there too.
const std::string uuid = shell_extension_uuid;
// Full key paths, schema path plus key name, which is the form Machine::locked takes.
const std::string enabled_lock = "/org/gnome/shell/enabled-extensions";
const std::string disabled_lock = "/org/gnome/shell/disabled-extensions";

DesktopComponentStatus status_of(Kind kind) {
  return DesktopComponentStatus::of(kind);
}
DesktopComponentStatus blocked(Block block) {
  return DesktopComponentStatus::blocked(block);
}

// An empty JSON object is enough to count as a copy: the tests below get their answers from the
// file being there, under the data directory's gnome-shell/extensions.
void install_copy(const std::filesystem::path& data_dir) {
  test::write_file(data_dir / "gnome-shell" / "extensions" / uuid / "metadata.json", "{}\n");
}

// What the machine holds around the extension: copies on disk and the
// shell's settings (on their own keyfile, `locked` keys refused).
struct Machine {
  // The cases fill this struct with designated initializers, which C++ accepts in declaration
  // order only, so moving a field breaks them. The defaults describe a machine with the shell's
  // settings but no copy, empty lists and user extensions allowed.
  bool system_copy = false;
  bool user_copy = false;
  // When false, the scene has no schema source, which is how the component meets a machine without
  // the shell's settings.
  bool shell_settings = true;
  std::vector<std::string> enabled;
  std::vector<std::string> disabled;
  // Written as the key disable-user-extensions, so true here means that the shell runs no user
  // extensions.
  bool user_extensions_off = false;
  std::vector<std::string> locked;
  std::string other_groups;              // keyfile text of other programs' settings
  std::filesystem::path settings_folder; // where the keyfile is; none: a folder of its own
};

// Builds the places a Machine describes and makes components that look at them. The fake shell is
// not part of it: a test adds one separately, so the same machine can be tried with and without a
// shell on the bus.
class Scene {
public:
  explicit Scene(const Machine& machine)
      : schemas_(machine.shell_settings ? std::make_unique<SchemaFixture>(std::vector<std::string>{
                                              "org.gnome.shell.gschema.xml"})
                                        : nullptr),
        settings_(machine.locked, initial_settings(machine), machine.settings_folder) {
    // The copy goes into the second of the two system directories and the first stays empty, so
    // finding it proves that the search goes past a directory without one.
    if (machine.system_copy)
      install_copy(second_system_.path());
    if (machine.user_copy)
      install_copy(user_.path());
  }

  // The schema source and the backend are handed out as further references, so the scene keeps its
  // own. Without shell settings the source is null. Tests may change the returned places before
  // they build a component from them.
  GnomeShellPlaces places() const {
    return {{first_system_.path(), second_system_.path()},
            user_.path(),
            schemas_ ? retain(schemas_->source()) : Ref<GSettingsSchemaSource>(),
            retain(settings_.backend())};
  }
  // The start wait runs on `timer`: its polls end at once and its clock
  // moves only by them, so the wait is the same however busy the machine.
  GnomeComponents components(std::chrono::milliseconds start_timeout = 300ms) const {
    // Each call wraps the scene's one timer record in a new FakeTimer. The default limit of 300 ms
    // is what the messages below give as 0.3 s.
    return GnomeComponents(places(), start_timeout, {}, std::make_shared<test::FakeTimer>(timer));
  }
  // Shared with the timers that components() makes, so a test can read the recorded pauses here
  // after the component has waited.
  const std::shared_ptr<test::FakeTimer::Record> timer =
      std::make_shared<test::FakeTimer::Record>();
  // Opens the settings on the backend that the component also uses, which lets a test read back
  // what a set-up wrote. It needs a scene with shell settings, because it reads the schema source
  // without checking for one.
  Ref<GSettings> shell() const {
    return settings_.open(schemas_->source(), shell_settings::schema_id);
  }
  const KeyfileSettings& settings() const { return settings_; }
  const std::filesystem::path& user_dir() const { return user_.path(); }

private:
  // The lists start as the keyfile says, so that locked keys can hold values.
  static std::string initial_settings(const Machine& machine) {
    // Writes the list in GVariant text form. A length above 1 means that an entry already follows
    // the bracket, so a comma is due: a@b and c@d give ['a@b', 'c@d'], and no entries give [].
    // Entries are not escaped, so they must not contain a quote.
    const auto list = [](const std::vector<std::string>& entries) {
      std::string out = "[";
      for (const std::string& entry : entries)
        out += (out.size() > 1 ? ", '" : "'") + entry + "'";
      return out + "]";
    };
    // The group is the schema's path without its outer slashes. Other programs' text follows the
    // last shell key directly, so it has to open with a group header of its own or its keys would
    // land in the shell's group.
    return "[org/gnome/shell]\nenabled-extensions=" + list(machine.enabled) +
           "\ndisabled-extensions=" + list(machine.disabled) +
           "\ndisable-user-extensions=" + (machine.user_extensions_off ? "true" : "false") + "\n" +
           machine.other_groups;
  }

  TempDir first_system_, second_system_, user_;
  std::unique_ptr<SchemaFixture> schemas_;
  KeyfileSettings settings_;
};

using SetUpResult = vesk::expected<void, DesktopComponentError>;

// The expected error of a set-up that went through the shell. The operation includes the call's
// argument, so these comparisons also check which extension was named.
SetUpResult shell_step_failed(const std::string& message) {
  return vesk::unexpected(DesktopComponentError::step_failed(
      "org.gnome.Shell.Extensions.EnableExtension(\"vesk@halvaren.com\")", message,
      FailedStepKind::DBusCall));
}

// The expected error of a refused settings write; its operation is the schema id, a space and the
// key, as in `org.gnome.shell enabled-extensions`.
SetUpResult setting_failed(const char* key, const std::string& message) {
  return vesk::unexpected(DesktopComponentError::step_failed(std::string("org.gnome.shell ") + key,
                                                             message, FailedStepKind::Setting));
}

// ---- Status -------------------------------------------------------------------

TEST(GnomeExtensionStatus, TheShellDecidesForASystemExtension) {
  // The shell sends states as doubles. 1.9 is cut to 1 and counts as active, while NaN and 1e300
  // fit no integer and count as failed. A state that is merely not running becomes a block when
  // canChange is the boolean false: turned off if UserExtensionsEnabled is false, otherwise
  // locked, also when that property is unreadable or of the wrong type. A missing or non-boolean
  // canChange does not block.
  const struct {
    const char* what;
    Ref<GVariant> info;
    Ref<GVariant> user_extensions; // null: the property call fails
    // The types the fake shell declares for its properties. The case that answers with a string
    // has to declare one, so that the wrong type reaches the component.
    FakeShell::PropertyTypes types;
    DesktopComponentStatus expected;
  } cases[] = {
      {"active", system_extension(1), nullptr, {}, status_of(Kind::Active)},
      {"activating", system_extension(8), nullptr, {}, status_of(Kind::Active)},
      {"a state with a fraction is truncated",
       system_extension(1.9),
       nullptr,
       {},
       status_of(Kind::Active)},
      {"inactive, canChange missing",
       system_extension(2),
       nullptr,
       {},
       status_of(Kind::NotRunning)},
      {"initialized", system_extension(6, true), nullptr, {}, status_of(Kind::NotRunning)},
      {"deactivating", system_extension(7, true), nullptr, {}, status_of(Kind::NotRunning)},
      {"canChange not a boolean",
       extension_info({{"type", g_variant_new_double(1)},
                       {"state", g_variant_new_double(2)},
                       {"canChange", g_variant_new_string("no")}}),
       nullptr,
       {},
       status_of(Kind::NotRunning)},
      {"fixed while user extensions are off",
       system_extension(2, false),
       adopt_variant(g_variant_new_boolean(FALSE)),
       {},
       blocked(Block::TurnedOff)},
      {"fixed while user extensions are on",
       system_extension(2, false),
       adopt_variant(g_variant_new_boolean(TRUE)),
       {},
       blocked(Block::Locked)},
      {"fixed, user extensions unreadable",
       system_extension(2, false),
       nullptr,
       {},
       blocked(Block::Locked)},
      {"fixed, user extensions not a boolean",
       system_extension(2, false),
       adopt_variant(g_variant_new_string("false")),
       {"s", "s"},
       blocked(Block::Locked)},
      {"out of date", system_extension(4), nullptr, {}, blocked(Block::Unsupported)},
      {"error", system_extension(3), nullptr, {}, status_of(Kind::Failed)},
      {"downloading", system_extension(5), nullptr, {}, status_of(Kind::Failed)},
      {"uninstalled", system_extension(99), nullptr, {}, status_of(Kind::Failed)},
      {"not a number", system_extension(std::nan("")), nullptr, {}, status_of(Kind::Failed)},
      {"beyond every integer", system_extension(1e300), nullptr, {}, status_of(Kind::Failed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PrivateContext context;
    // Nothing on disk: what the shell says about a system extension decides.
    Scene scene(Machine{});
    FakeShell shell(c.types);
    shell.answer_info({c.info});
    // Where canChange is not false the property call fails in these cases, and the expected
    // statuses show that this must not matter.
    shell.answer_property("UserExtensionsEnabled", c.user_extensions);
    GnomeComponents components = scene.components();
    EXPECT_EQ(test::block_on(components.status(uuid)), c.expected);
  }
}

TEST(GnomeExtensionStatus, WithoutTheShellsWordCopiesAndSettingsDecide) {
  // Without a system copy the result is not installed, even if an enabled user copy exists; with
  // both, the user copy shadows the other. Turned-off user extensions outweigh an enabled entry,
  // and a disabled entry outweighs an enabled one. A locked list blocks only where it would have
  // to change. The last cases have a shell whose answer is empty, fails, lacks the type or speaks
  // of a user extension; the copies and settings then decide as if it were absent.
  const struct {
    const char* what;
    Machine machine;
    std::optional<Ref<GVariant>> shell; // none: no shell on the bus; null: GetExtensionInfo fails
    DesktopComponentStatus expected;
  } cases[] = {
      {"nothing installed", {}, std::nullopt, status_of(Kind::NotInstalled)},
      {"a user copy alone",
       {.user_copy = true, .enabled = {uuid}},
       std::nullopt,
       status_of(Kind::NotInstalled)},
      {"a user copy shadows the system copy",
       {.system_copy = true, .user_copy = true, .enabled = {uuid}},
       std::nullopt,
       blocked(Block::Shadowed)},
      {"no shell settings",
       {.system_copy = true, .shell_settings = false},
       std::nullopt,
       status_of(Kind::NotInstalled)},
      {"user extensions turned off",
       {.system_copy = true, .enabled = {uuid}, .user_extensions_off = true},
       std::nullopt,
       blocked(Block::TurnedOff)},
      {"enabled for the next login",
       {.system_copy = true, .enabled = {"a@b", uuid}},
       std::nullopt,
       status_of(Kind::ActiveAfterLogin)},
      {"enabled and disabled",
       {.system_copy = true, .enabled = {uuid}, .disabled = {uuid}},
       std::nullopt,
       status_of(Kind::NotSetUp)},
      {"not enabled",
       {.system_copy = true, .enabled = {"a@b"}},
       std::nullopt,
       status_of(Kind::NotSetUp)},
      {"not enabled and locked",
       {.system_copy = true, .locked = {enabled_lock}},
       std::nullopt,
       blocked(Block::Locked)},
      {"enabled and locked",
       {.system_copy = true, .enabled = {uuid}, .locked = {enabled_lock}},
       std::nullopt,
       status_of(Kind::ActiveAfterLogin)},
      {"the shell knows nothing",
       {.system_copy = true},
       extension_info({}),
       status_of(Kind::NotSetUp)},
      {"the shell fails",
       {.system_copy = true, .enabled = {uuid}},
       Ref<GVariant>(),
       status_of(Kind::ActiveAfterLogin)},
      {"the shell runs it as a user extension",
       {.system_copy = true},
       extension_info({{"type", g_variant_new_double(2)}, {"state", g_variant_new_double(1)}}),
       status_of(Kind::NotSetUp)},
      {"a state without a type",
       {.system_copy = true},
       extension_info({{"state", g_variant_new_double(1)}}),
       status_of(Kind::NotSetUp)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PrivateContext context;
    Scene scene(c.machine);
    std::optional<FakeShell> shell;
    // This tests the outer optional. The reference inside may still be null, which puts a shell on
    // the bus whose GetExtensionInfo fails, a different case from no shell.
    if (c.shell) {
      shell.emplace();
      shell->answer_info({*c.shell});
    }
    GnomeComponents components = scene.components();
    EXPECT_EQ(test::block_on(components.status(uuid)), c.expected);
  }
}

TEST(GnomeExtensionStatus, OnlyTheExtensionIsAComponent) {
  test::PrivateContext context;
  // The real extension is installed, enabled and running here, so nothing about the machine can
  // explain the refusals below except the foreign id.
  Scene scene({.system_copy = true, .enabled = {uuid}});
  FakeShell shell;
  shell.answer_info({system_extension(1)});
  GnomeComponents components = scene.components();
  EXPECT_EQ(components.components(),
            (std::vector<DesktopComponent>{{uuid, DesktopComponentKind::StatusSurface}}));
  EXPECT_EQ(test::block_on(components.status("other@example.com")), status_of(Kind::NotInstalled));
  EXPECT_EQ(
      test::block_on(components.set_up("other@example.com")),
      SetUpResult(vesk::unexpected(DesktopComponentError::unknown_component("other@example.com"))));
  // The refused set-up must not fall back to enabling the real extension either.
  EXPECT_EQ(shell.count("EnableExtension " + uuid), 0);
}

TEST(GnomeExtensionStatus, CopiesAreRegularFilesFollowingLinks) {
  test::PrivateContext context;
  Scene scene({.enabled = {uuid}});
  TempDir linked, broken;
  install_copy(linked.path());
  const auto metadata = [](const std::filesystem::path& dir) {
    return dir / "gnome-shell" / "extensions" / uuid / "metadata.json";
  };
  // create_directories turns the last path element, metadata.json itself, into a directory. The
  // name is there but it is no regular file, so it must not count as a copy.
  std::filesystem::create_directories(metadata(broken.path())); // a directory, not a file
  TempDir system;
  // Only the folder around the file is made, because the link on the next line needs the name
  // metadata.json to be free.
  std::filesystem::create_directories(metadata(system.path()).parent_path());
  std::filesystem::create_symlink(metadata(linked.path()), metadata(system.path()));

  GnomeShellPlaces places = scene.places();
  // Replaces the scene's system directories and leaves its user directory and settings as they
  // were.
  places.system_data_dirs = {broken.path()};
  EXPECT_FALSE(GnomeComponents(places).has_system_copy(uuid));
  // The broken directory comes first, so this also checks that a wrong kind of file does not end
  // the search before the linked copy is reached.
  places.system_data_dirs = {broken.path(), system.path()};
  GnomeComponents components(places);
  EXPECT_TRUE(components.has_system_copy(uuid));
  EXPECT_EQ(test::block_on(components.status(uuid)), status_of(Kind::ActiveAfterLogin));
}

// ---- Set-up through the settings ----------------------------------------------

TEST(GnomeExtensionSetUp, AfterLoginItIsEnabledInTheSettingsWithoutAShellCall) {
  // Both rounds must end alike. The second shell has no answer scripted for the extension, so it
  // is present on the bus but does not decide the way.
  for (const bool shell_on_bus : {false, true}) {
    SCOPED_TRACE(shell_on_bus ? "a shell that does not know it" : "no shell");
    test::PrivateContext context;
    // The disabled list names the extension twice and both entries have to go, while c@d stays. In
    // the enabled list the extension is added after a@b, whose place is kept.
    Scene scene({.system_copy = true, .enabled = {"a@b"}, .disabled = {uuid, "c@d", uuid}});
    std::optional<FakeShell> shell;
    if (shell_on_bus)
      shell.emplace();
    GnomeComponents components = scene.components();
    EXPECT_EQ(test::block_on(components.set_up(uuid)), SetUpResult());
    EXPECT_EQ(get_list(scene.shell(), shell_settings::enabled_extensions),
              (std::vector<std::string>{"a@b", uuid}));
    EXPECT_EQ(get_list(scene.shell(), shell_settings::disabled_extensions),
              std::vector<std::string>{"c@d"});
    // Asked of the same component object, so the status must follow the lists just written and not
    // an earlier reading.
    EXPECT_EQ(test::block_on(components.status(uuid)), status_of(Kind::ActiveAfterLogin));
    if (shell) {
      EXPECT_EQ(shell->count("EnableExtension " + uuid), 0);
    }
  }
}

// The settings keyfile deleted while the window is open: the set-up's write
// starts from no file, and neither the shell's former lists nor the other
// programs' groups, which the backend read before, come back.
TEST(GnomeExtensionSetUp, AWriteAfterTheKeyfileWasDeletedStartsFromNoFile) {
  const std::string others = "\n[com/example/Other]\nnote='kept'\n";
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "the file deleted" : "the file there");
    test::PrivateContext context;
    Scene scene({.system_copy = true, .enabled = {"a@b"}, .other_groups = others});
    GnomeComponents components = scene.components();
    // Has the settings read before the file is deleted. Without this step the backend might hold
    // nothing old that could come back, and the deleted round would prove little.
    EXPECT_EQ(test::block_on(components.status(uuid)), status_of(Kind::NotSetUp));
    if (deleted)
      std::filesystem::remove(scene.settings().file());
    EXPECT_EQ(test::block_on(components.set_up(uuid)), SetUpResult());
    // After the deletion the file holds one key with the extension alone: a@b is gone, and the
    // disabled list is not written because it does not name the extension. With the file in place,
    // a@b and the other program's note are kept.
    const std::map<std::string, std::string> expected =
        deleted ? std::map<std::string, std::string>{{"org/gnome/shell/enabled-extensions",
                                                      "['" + uuid + "']"}}
                : std::map<std::string, std::string>{
                      {"org/gnome/shell/enabled-extensions", "['a@b', '" + uuid + "']"},
                      {"org/gnome/shell/disabled-extensions", "[]"},
                      {"org/gnome/shell/disable-user-extensions", "false"},
                      {"com/example/Other/note", "'kept'"}};
    EXPECT_EQ(test::keyfile_values(scene.settings().contents()), expected);
    EXPECT_EQ(test::block_on(components.status(uuid)), status_of(Kind::ActiveAfterLogin));
  }
}

TEST(GnomeExtensionSetUp, SettingsWritesOnlyWhatChangesAndSaysWhatWasRefused) {
  const struct {
    const char* what;
    Machine machine;
    SetUpResult expected;
    bool written;
  } cases[] = {
      // A list that is already right is not written, so it may be locked.
      {"both lists already right, the other locked",
       {.system_copy = true, .enabled = {uuid}, .disabled = {"c@d"}, .locked = {disabled_lock}},
       SetUpResult(),
       false},
      {"the enabled list is locked",
       {.system_copy = true, .locked = {enabled_lock}},
       setting_failed("enabled-extensions", "the administrator does not let it change"),
       false},
      // The enabled list was written before the refusal and stays so.
      {"the disabled list is locked and must change",
       {.system_copy = true, .disabled = {uuid}, .locked = {disabled_lock}},
       setting_failed("disabled-extensions", "Can't set readonly key"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PrivateContext context;
    Scene scene(c.machine);
    // The whole text is compared, so a change to any key counts as written, not just one to the
    // two lists.
    const std::string before = scene.settings().contents();
    GnomeComponents components = scene.components();
    EXPECT_EQ(test::block_on(components.set_up(uuid)), c.expected);
    EXPECT_EQ(scene.settings().contents() != before, c.written);
    // The condition groups as (written or succeeded). The first case succeeds without a write and
    // the third fails after one, and both end with the extension enabled; in the second neither
    // holds, so the list must be as it started.
    EXPECT_EQ(get_list(scene.shell(), shell_settings::enabled_extensions),
              c.written || c.expected ? std::vector<std::string>{uuid} : c.machine.enabled);
  }
}

// The shell's settings among other programs' groups on a small file system
// that cannot take the set-up's list write: the set-up fails with the
// settings file's reason and the file keeps every byte.
TEST(GnomeExtensionSetUp, AListWriteTheDiskCannotTakeFailsWithTheFilesReason) {
  for (const test::DiskFault& fault : test::disk_faults()) {
    SCOPED_TRACE(fault.name);
    test::PrivateContext context;
    TempDir root;
    // GTEST_SKIP returns from the test, so without a mount no fault is tried. A single fault that
    // cannot be produced is handled further down by moving on to the next.
    auto disk = test::SmallFilesystem::mount(root / "disk", 8);
    if (!disk)
      GTEST_SKIP() << disk.error();
    // Puts the keyfile on the small file system, while the scene's data directories stay outside
    // it, so the fault strikes the settings alone.
    const std::filesystem::path folder = (*disk)->dir() / "settings";
    Scene scene({.system_copy = true,
                 .enabled = {"a@b"},
                 .other_groups = test::keyfile_among_others("\n", 12000),
                 .settings_folder = folder});
    const std::string before = scene.settings().contents();
    GnomeComponents components = scene.components();
    // The fault comes after the scene has written its keyfile and the text to compare with has
    // been read; earlier it would spoil the preparation instead of the set-up's write.
    if (auto made = fault.apply(**disk, folder); !made) {
      std::cout << "skipped " << fault.name << ": " << made.error() << "\n";
      continue;
    }
    // The reason is the system's text for the fault's code followed by the number. On Linux, code
    // 28 would read `No space left on device (os error 28)`.
    EXPECT_EQ(
        test::block_on(components.set_up(uuid)),
        setting_failed("enabled-extensions",
                       "the settings file " + scene.settings().file().string() +
                           " could not be written: " + std::system_category().message(fault.code) +
                           " (os error " + std::to_string(fault.code) + ")"));
    // A write that fails part of the way must not leave a shortened or mixed file behind, since
    // other programs' settings live in it too.
    EXPECT_EQ(scene.settings().contents(), before);
  }
}

// ---- Set-up through the shell -------------------------------------------------

TEST(GnomeExtensionSetUp, TheShellEnablesItAndIsWatchedUntilItRuns) {
  test::PrivateContext context;
  // With both copies on disk and no word from the shell the status would be shadowed, so success
  // here shows that the shell's report of a system extension comes first.
  Scene scene({.system_copy = true, .user_copy = true});
  FakeShell shell;
  shell.answer_info({system_extension(2, true)});
  // Four polls follow the enabling call. Being inactive, unknown or still activating does not end
  // the wait, although the status counts activating as active; state 1 does.
  shell.answer_info_after_enable(
      {system_extension(2, true), extension_info({}), system_extension(8), system_extension(1)});
  // Four polls have three pauses between them, 300 ms at one pause every 100 ms, which is just the
  // default limit. The 5 s keep this test away from that edge.
  GnomeComponents components = scene.components(5s);
  EXPECT_EQ(test::block_on(components.set_up(uuid)), SetUpResult());
  // The exact order matters: one look at the extension and one property read come before the
  // enabling call, then the four polls and nothing after the one that finds it running.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               "GetExtensionInfo " + uuid,
                               "Get UserExtensionsEnabled",
                               "EnableExtension " + uuid,
                               "GetExtensionInfo " + uuid,
                               "GetExtensionInfo " + uuid,
                               "GetExtensionInfo " + uuid,
                               "GetExtensionInfo " + uuid,
                           }));
  // On this way the component leaves the enabled list to the shell, and the scripted shell writes
  // no settings, so the list stays empty.
  EXPECT_EQ(get_list(scene.shell(), shell_settings::enabled_extensions),
            std::vector<std::string>{});
}

TEST(GnomeExtensionSetUp, TheShellPathFailsWithTheShellsReason) {
  // In the first two cases the later answer would report a running extension, so a set-up that
  // polled after a refused or failed call would wrongly succeed. States 3 and 4, and an inactive
  // extension that may not change, fail with the shell's reason, or `no reason given` if it is
  // empty or missing. Inactive, unanswered and unknown run into the limit, given as 0.3 s for 300
  // ms.
  const struct {
    const char* what;
    std::optional<bool> enable_answer; // none: the call fails
    std::vector<Ref<GVariant>> after_enable;
    std::string message;
  } cases[] = {
      {"the shell does not know it",
       false,
       {system_extension(1)},
       "gnome-shell does not know vesk@halvaren.com"},
      {"the call fails",
       std::nullopt,
       {system_extension(1)},
       "GDBus.Error:org.freedesktop.DBus.Error.Failed: scripted failure"},
      {"a failed extension",
       true,
       {system_extension(3, true, "boom")},
       "gnome-shell could not run vesk@halvaren.com: boom"},
      {"a failed extension without a reason",
       true,
       {system_extension(3, true, "")},
       "gnome-shell could not run vesk@halvaren.com: no reason given"},
      {"an extension that may not change",
       true,
       {system_extension(2, false)},
       "gnome-shell could not run vesk@halvaren.com: no reason given"},
      {"an outdated extension",
       true,
       {system_extension(4, true, "too old")},
       "gnome-shell could not run vesk@halvaren.com: too old"},
      {"an extension that stays inactive",
       true,
       {system_extension(2, true)},
       "gnome-shell did not start vesk@halvaren.com within 0.3 s"},
      {"a shell that stops answering",
       true,
       {Ref<GVariant>()},
       "gnome-shell did not start vesk@halvaren.com within 0.3 s"},
      {"a shell that loses track of it",
       true,
       {extension_info({})},
       "gnome-shell did not start vesk@halvaren.com within 0.3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PrivateContext context;
    // The shell reports a system extension, so set-up goes through it.
    Scene scene({.system_copy = true});
    FakeShell shell;
    shell.answer_info({system_extension(2, true)});
    shell.answer_enable(c.enable_answer);
    shell.answer_info_after_enable(c.after_enable);
    GnomeComponents components = scene.components(300ms);
    EXPECT_EQ(test::block_on(components.set_up(uuid)), shell_step_failed(c.message));
    // One call and no second try, whichever way the set-up failed.
    EXPECT_EQ(shell.count("EnableExtension " + uuid), 1);
  }
}

TEST(GnomeExtensionSetUp, ThereIsNoShellToAsk) {
  // With a user copy set-up must go through the shell, and nothing answers.
  test::PrivateContext context;
  Scene scene({.system_copy = true, .user_copy = true});
  GnomeComponents components = scene.components();
  // value() takes off the layer that block_on adds; what remains is the set-up's own result, which
  // must be the error.
  const SetUpResult result = test::block_on(components.set_up(uuid)).value();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().operation,
            "org.gnome.Shell.Extensions.EnableExtension(\"vesk@halvaren.com\")");
  EXPECT_EQ(result.error().step_kind, FailedStepKind::DBusCall);
  // Compares the start alone, as the text after the D-Bus error name comes with the bus's reply
  // and may be worded differently.
  EXPECT_TRUE(
      result.error().message.starts_with("GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner"))
      << result.error().message;
}

TEST(GnomeExtensionSetUp, AShellThatAnswersTooLateTimesOut) {
  test::PrivateContext context;
  Scene scene({.system_copy = true, .user_copy = true});
  FakeShell shell;
  // The enabling call itself gets no reply, so the error carries the D-Bus call's time-out text.
  // The message about not starting within the limit belongs to the wait that follows a successful
  // call.
  shell.hold_replies("EnableExtension");
  GnomeComponents components = scene.components();
  EXPECT_EQ(test::block_on(components.set_up(uuid)), shell_step_failed("Timeout was reached"));
}

TEST(GnomeExtensionSetUp, TheShellGetsFiveSecondsToStartIt) {
  test::PrivateContext context;
  Scene scene({.system_copy = true, .user_copy = true});
  FakeShell shell;
  // The extension stays inactive, a state that does not end the wait, so the full limit is used
  // up.
  shell.answer_info_after_enable({system_extension(2, true)});
  GnomeComponents components = scene.components(GnomeComponents::default_start_timeout);
  EXPECT_EQ(test::block_on(components.set_up(uuid)),
            shell_step_failed("gnome-shell did not start vesk@halvaren.com within 5 s"));
  // Polled every 100 ms while waiting: once at the start and after each pause.
  EXPECT_EQ(scene.timer->pauses, std::vector<std::chrono::nanoseconds>(50, 100ms));
  const std::vector<std::string> calls = shell.calls();
  // Set-up has already asked about the extension before enabling it. Counting from the enabling
  // call leaves that question out: one poll at the start and one after each of the 50 pauses make
  // 51.
  const auto enable = std::find(calls.begin(), calls.end(), "EnableExtension " + uuid);
  // Must stop the test here, since the next statement steps one past this position and that is not
  // allowed at the end of the list.
  ASSERT_NE(enable, calls.end());
  EXPECT_EQ(std::vector<std::string>(enable + 1, calls.end()),
            std::vector<std::string>(51, "GetExtensionInfo " + uuid));
}

// ---- The diagnostics' report --------------------------------------------------

Ref<GDBusConnection> session_bus() {
  // g_bus_get_sync returns a reference that the caller owns, which adopt takes over. A failure is
  // not reported here but shows as a null connection, which the report tests would see as an
  // unanswered shell.
  return adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

TEST(GnomeExtensionReport, AShellThatDoesNotAnswerIsUnanswered) {
  // The system copy is enabled on purpose: no connection, no shell on the bus and a failing call
  // must all give unanswered, although the status would fall back to the copy and the settings in
  // the last two.
  Scene scene({.system_copy = true, .enabled = {uuid}});
  EXPECT_EQ(inspect_shell_extension(uuid, nullptr, scene.places()), ExtensionReport::unanswered());
  EXPECT_EQ(inspect_shell_extension(uuid, session_bus(), scene.places()),
            ExtensionReport::unanswered());
  FakeShell shell;
  shell.answer_info({Ref<GVariant>()});
  EXPECT_EQ(inspect_shell_extension(uuid, session_bus(), scene.places()),
            ExtensionReport::unanswered());
}

TEST(GnomeExtensionReport, AKnownExtensionWithItsStateReasonAndOrigin) {
  Scene scene({});
  // The origin of a user copy depends on the scene's own temporary user directory, so this path
  // cannot be a fixed text like the others in the table.
  const std::string user_copy = (scene.user_dir() / "gnome-shell" / "extensions" / uuid).string();
  // A null path or error leaves the entry out, while an empty error text is sent as an entry. The
  // table needs both, because the report keeps them apart.
  const auto info = [](double state, const char* path, const char* error = nullptr) {
    std::vector<std::pair<const char*, GVariant*>> entries = {
        {"state", g_variant_new_double(state)}};
    if (path)
      entries.emplace_back("path", g_variant_new_string(path));
    if (error)
      entries.emplace_back("error", g_variant_new_string(error));
    return extension_info(entries);
  };
  using O = ExtensionOrigin;
  // The reason is reported for state 3 only, and an empty one stays an empty text, unlike a
  // missing one. Origins compare whole path elements: a doubled or trailing slash does no harm,
  // extensions-old is not extensions, and the bare gnome-shell folder is not enough. A state
  // without a name is shown as its number, cut towards zero, so -1.5 gives `state -1`.
  const struct {
    Ref<GVariant> info;
    ExtensionReport expected;
  } cases[] = {
      {info(1, "/usr/share/gnome-shell/extensions/vesk@halvaren.com"),
       ExtensionReport::known("active", std::nullopt, O::DistributionPackage)},
      {info(3, "/usr/share/gnome/gnome-shell/extensions/vesk@halvaren.com", "boom"),
       ExtensionReport::known("error", "boom", O::ConfigPackage)},
      {info(3, "/usr/share/orvanto/gnome-shell/extensions/vesk@halvaren.com"),
       ExtensionReport::known("error", std::nullopt, O::DevelopmentOverride)},
      {info(3, "/usr/share/gnome-shell/extensions/x", ""),
       ExtensionReport::known("error", "", O::DistributionPackage)},
      {info(2, user_copy.c_str(), "stale"),
       ExtensionReport::known("inactive", std::nullopt, O::UserCopy)},
      {info(4, "/usr/share//gnome-shell/extensions/x/"),
       ExtensionReport::known("out of date", std::nullopt, O::DistributionPackage)},
      {info(5, "/usr/share/gnome-shell/extensions-old/x"),
       ExtensionReport::known("downloading", std::nullopt, O::OtherSystemCopy)},
      {info(6, "/usr/share/gnome-shell"),
       ExtensionReport::known("initialized", std::nullopt, O::OtherSystemCopy)},
      {info(7, "/opt/x"), ExtensionReport::known("deactivating", std::nullopt, O::OtherSystemCopy)},
      {info(8, nullptr), ExtensionReport::known("activating", std::nullopt, O::OtherSystemCopy)},
      {info(99, nullptr), ExtensionReport::known("uninstalled", std::nullopt, O::OtherSystemCopy)},
      {info(42, nullptr), ExtensionReport::known("state 42", std::nullopt, O::OtherSystemCopy)},
      {info(-1.5, nullptr), ExtensionReport::known("state -1", std::nullopt, O::OtherSystemCopy)},
  };
  FakeShell shell;
  for (const auto& c : cases) {
    // The cases have no names, so the printed answer identifies a failing one. g_variant_print
    // returns text that the caller must free, which GCharPtr takes care of.
    SCOPED_TRACE(GCharPtr(g_variant_print(c.info, FALSE)).str());
    shell.answer_info({c.info});
    EXPECT_EQ(inspect_shell_extension(uuid, session_bus(), scene.places()), c.expected);
  }
}

TEST(GnomeExtensionReport, AnExtensionInstalledSinceLoginWaitsForTheNextOne) {
  // The flag of pending_login says whether the extension will run after the next login. It is true
  // if the extension is enabled, not disabled as well, and user extensions are on. A user copy
  // beside the system copy, no system copy or no shell settings makes it unlisted instead.
  const struct {
    const char* what;
    Machine machine;
    ExtensionReport expected;
  } cases[] = {
      {"enabled", {.system_copy = true, .enabled = {uuid}}, ExtensionReport::pending_login(true)},
      {"not enabled", {.system_copy = true}, ExtensionReport::pending_login(false)},
      {"enabled and disabled",
       {.system_copy = true, .enabled = {uuid}, .disabled = {uuid}},
       ExtensionReport::pending_login(false)},
      {"user extensions off",
       {.system_copy = true, .enabled = {uuid}, .user_extensions_off = true},
       ExtensionReport::pending_login(false)},
      {"a user copy too",
       {.system_copy = true, .user_copy = true, .enabled = {uuid}},
       ExtensionReport::unlisted()},
      {"no copy", {.enabled = {uuid}}, ExtensionReport::unlisted()},
      {"no shell settings",
       {.system_copy = true, .shell_settings = false},
       ExtensionReport::unlisted()},
  };
  FakeShell shell;
  // An answer with a type but no state does not count as knowing the extension, so the report
  // turns to the copies and the settings of each scene.
  shell.answer_info({extension_info({{"type", g_variant_new_double(1)}})});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(c.machine);
    EXPECT_EQ(inspect_shell_extension(uuid, session_bus(), scene.places()), c.expected);
  }
}

TEST(GnomeShellVersion, ReadsAStringVersionOrNothing) {
  // A null connection and a bus without a shell both give no version rather than an error.
  EXPECT_EQ(read_gnome_shell_version(nullptr), std::nullopt);
  EXPECT_EQ(read_gnome_shell_version(session_bus()), std::nullopt);
  {
    FakeShell shell;
    // The version that the fake shell gives unless a test scripts another; the null answer on the
    // next line makes the property call fail.
    EXPECT_EQ(read_gnome_shell_version(session_bus()), "43.9");
    shell.answer_property("ShellVersion", nullptr);
    EXPECT_EQ(read_gnome_shell_version(session_bus()), std::nullopt);
  }
  // The earlier shell ended with its block, so the two are not on the bus together. This one
  // declares ShellVersion as an integer to match its answer, and a version that is not a string
  // must be ignored, not converted.
  FakeShell shell({"b", "i"});
  shell.answer_property("ShellVersion", adopt_variant(g_variant_new_int32(43)));
  EXPECT_EQ(read_gnome_shell_version(session_bus()), std::nullopt);
}

// Through the session bus and data directories the program itself uses.
TEST(GnomeShellDefaults, TheDiagnosticsReadTheSessionsShell) {
  FakeShell shell;
  // Must be scripted before the calls below, which take no connection and no places and so look up
  // the bus and directories themselves.
  shell.answer_info({system_extension(1)});
  EXPECT_EQ(read_gnome_shell_version(), "43.9");
  EXPECT_EQ(inspect_shell_extension(uuid),
            ExtensionReport::known("active", std::nullopt, ExtensionOrigin::OtherSystemCopy));
}

} // namespace
} // namespace vesk
