// The GNOME custom keybinding against GNOME's real schemas on keyfile
// settings: binding, the conflict scan, release and the watch.
#include "gnome_fixtures.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/gnome/media_keys_schema.hpp"
#include "small_filesystem.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <system_error>

namespace vesk {
namespace {

using test::get_list;
using test::get_string;
using test::KeyfileSettings;
using test::SchemaFixture;
using test::set_list;

constexpr const char* media_keys_path = "/org/gnome/settings-daemon/plugins/media-keys/";
// A GSettings path starts and ends with a slash and has no double one. These two serve both as the
// place where another program's keybinding is written and as its entry in the custom-keybindings
// list.
constexpr const char* custom0 =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
constexpr const char* custom1 =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom1/";
constexpr const char* wm_schema = "org.gnome.desktop.wm.keybindings";
const ShortcutEntry dictation{"Dictation", "/drup/bin/vesk.toggle"};

// Holds the port under test beside plain settings objects on the same backend. Tests arrange and
// check values through media_keys_ and own_, so a mistake in how the port reads cannot hide one in
// how it writes.
class GnomeShortcutsTest : public ::testing::Test {
protected:
  // The schemas are shared by the tests of this suite, while the values live in settings_, which
  // is made anew for each test. A test can therefore change any key without touching the next one.
  static void SetUpTestSuite() { schemas_ = new SchemaFixture(test::gnome_schema_files); }
  static void TearDownTestSuite() {
    delete schemas_;
    schemas_ = nullptr;
  }

  void SetUp() override {
    shortcuts_ = open_media_keys_settings(source(), settings_.backend());
    // A fatal failure in SetUp() keeps the test body from running, so the tests can use shortcuts_
    // without a check of their own.
    ASSERT_TRUE(shortcuts_);
    media_keys_ = open(media_keys::schema_id);
    // The custom-keybinding schema has no path of its own; the same keys exist under each path, so
    // opening it needs one. The media-keys schema above has a fixed path and is opened without.
    own_ = open(custom_keybinding::schema_id, own_keybinding_path);
  }

  static GSettingsSchemaSource* source() { return schemas_->source(); }
  Ref<GSettings> open(const char* schema_id, const char* path = nullptr) const {
    return settings_.open(source(), schema_id, path);
  }
  // Another program's custom keybinding at `path`.
  void add_custom(const char* path, const char* name, const char* binding) {
    // Writes the three values but does not list the path. The scan goes by the custom-keybindings
    // list, so a test has to add the path there for the entry to count.
    Ref<GSettings> other = open(custom_keybinding::schema_id, path);
    g_settings_set_string(other, custom_keybinding::name, name);
    g_settings_set_string(other, custom_keybinding::command, "true");
    g_settings_set_string(other, custom_keybinding::binding, binding);
  }
  // Takes the list out of the result. An error is recorded as a failure and read as an empty list,
  // so the test goes on to its own comparison.
  std::vector<Conflict> conflicts(const std::string& accelerator) {
    auto found = shortcuts_->conflicts(accelerator);
    EXPECT_TRUE(found.has_value());
    return found.value_or(std::vector<Conflict>{});
  }

  static SchemaFixture* schemas_;
  // First, so that the settings objects deliver their signals on it.
  test::PrivateContext context_;
  // Members go in reverse order of declaration: the settings objects and the port first, then this
  // backend, then the context. Keep it above what is opened on it.
  KeyfileSettings settings_;
  std::unique_ptr<GnomeShortcuts> shortcuts_;
  Ref<GSettings> media_keys_;
  Ref<GSettings> own_;
};

SchemaFixture* GnomeShortcutsTest::schemas_ = nullptr;

using Optional = vesk::expected<std::optional<std::string>, ActivationError>;

// Binds twice, because the second bind must replace the entry and not add another. With custom0
// listed before, the list is custom0 and the own path after both calls, while chord, name and
// command are those of the latest call.
TEST_F(GnomeShortcutsTest, BindAppendsTheOwnPathOnceAndWritesTheEntry) {
  // Nothing bound is a success that holds no value; the error side is kept for a binding that
  // cannot be read.
  EXPECT_EQ(shortcuts_->current_shortcut(), Optional(std::nullopt));
  EXPECT_EQ(shortcuts_->bound_command(), Optional(std::nullopt));
  set_list(media_keys_, media_keys::custom_keybindings, {custom0});

  ASSERT_TRUE(shortcuts_->bind("<Super>j", dictation).has_value());
  EXPECT_EQ(get_list(media_keys_, media_keys::custom_keybindings),
            (std::vector<std::string>{custom0, own_keybinding_path}));
  EXPECT_EQ(get_string(own_, custom_keybinding::name), "Dictation");
  EXPECT_EQ(get_string(own_, custom_keybinding::command), "/drup/bin/vesk.toggle");
  EXPECT_EQ(get_string(own_, custom_keybinding::binding), "<Super>j");
  EXPECT_EQ(shortcuts_->current_shortcut(), Optional("<Super>j"));
  EXPECT_EQ(shortcuts_->bound_command(), Optional("/drup/bin/vesk.toggle"));

  // The own path is already in the list now, so the three values are overwritten and the list
  // stays at two entries.
  ASSERT_TRUE(shortcuts_->bind("<Control><Alt>d", {"Diktat", "other"}).has_value());
  EXPECT_EQ(get_list(media_keys_, media_keys::custom_keybindings),
            (std::vector<std::string>{custom0, own_keybinding_path}));
  EXPECT_EQ(shortcuts_->current_shortcut(), Optional("<Control><Alt>d"));
  EXPECT_EQ(get_string(own_, custom_keybinding::name), "Diktat");
}

// Being listed is what makes a binding. Values may remain under the own path after its entry is
// gone, and neither query may report them.
TEST_F(GnomeShortcutsTest, ValuesUnderTheOwnPathAloneAreNoBinding) {
  g_settings_set_string(own_, custom_keybinding::binding, "<Super>j");
  g_settings_set_string(own_, custom_keybinding::command, "/drup/bin/vesk.toggle");
  // A path that only resembles the own one is no entry of it either.
  set_list(media_keys_, media_keys::custom_keybindings,
           {custom0, "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk"});
  EXPECT_EQ(shortcuts_->current_shortcut(), Optional(std::nullopt));
  EXPECT_EQ(shortcuts_->bound_command(), Optional(std::nullopt));
}

// Blanks around the stored text are cut, but the chord is not respelled: " <Super>j\t" becomes
// "<Super>j", while "<mod4>J" comes back as it stands. A modifier without a key, or an unknown
// modifier, is an error that carries the stored text.
TEST_F(GnomeShortcutsTest, CurrentShortcutNormalisesOrRefusesTheStoredBinding) {
  set_list(media_keys_, media_keys::custom_keybindings, {own_keybinding_path});
  g_settings_set_string(own_, custom_keybinding::command, "/drup/bin/vesk.toggle");
  const struct {
    const char* stored;
    // The empty binding expects a success without a value, which std::nullopt converts to, and not
    // an error.
    Optional expected;
  } cases[] = {
      {"", std::nullopt},
      {" <Super>j\t", "<Super>j"},
      {"<mod4>J", "<mod4>J"},
      {"<Super>", vesk::unexpected(ActivationError::not_a_chord("<Super>"))},
      {"<Bogus>j", vesk::unexpected(ActivationError::not_a_chord("<Bogus>j"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    g_settings_set_string(own_, custom_keybinding::binding, c.stored);
    EXPECT_EQ(shortcuts_->current_shortcut(), c.expected);
    // The command is read without looking at the binding.
    EXPECT_EQ(shortcuts_->bound_command(), Optional("/drup/bin/vesk.toggle"));
  }
}

// The list is arranged with the own path twice, as a hand-edited list could have it. Both entries
// go, and custom0 and custom1 keep their order.
TEST_F(GnomeShortcutsTest, UnbindDropsEveryOwnEntryAndResetsTheKeys) {
  ASSERT_TRUE(shortcuts_->bind("<Super>j", dictation).has_value());
  set_list(media_keys_, media_keys::custom_keybindings,
           {own_keybinding_path, custom0, own_keybinding_path, custom1});

  ASSERT_TRUE(shortcuts_->unbind().has_value());
  EXPECT_EQ(get_list(media_keys_, media_keys::custom_keybindings),
            (std::vector<std::string>{custom0, custom1}));
  // After a reset each key reads as its schema's default, which is the empty string for all three.
  for (const char* key :
       {custom_keybinding::name, custom_keybinding::command, custom_keybinding::binding}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(get_string(own_, key), "");
  }
  EXPECT_EQ(shortcuts_->current_shortcut(), Optional(std::nullopt));
  // Nothing bound: unbinding again succeeds and leaves the list alone.
  ASSERT_TRUE(shortcuts_->unbind().has_value());
  EXPECT_EQ(get_list(media_keys_, media_keys::custom_keybindings),
            (std::vector<std::string>{custom0, custom1}));
}

// One key gives one conflict however many of its chords match. Here the second and third entries
// are both Control, Super and J; the holder quotes the first of them as it was stored,
// "<super><Primary>J".
TEST_F(GnomeShortcutsTest, FindsAChordWrittenDifferentlyOncePerKey) {
  Ref<GSettings> wm = open(wm_schema);
  set_list(wm, "close", {"<Alt>F4", "<super><Primary>J", "<Control><Super>j"});
  EXPECT_EQ(
      conflicts("<Control><Super>j"),
      (std::vector<Conflict>{
          {"Close window", false, "org.gnome.desktop.wm.keybindings - close <super><Primary>J"}}));
  // A chord without a key, or text that is no accelerator, matches nothing and is not an error.
  EXPECT_EQ(conflicts("<Super>"), std::vector<Conflict>{});
  EXPECT_EQ(conflicts("not <a> chord"), std::vector<Conflict>{});
}

// The lists are set in the reverse of the expected order: media-keys, shell, mutter, then window
// manager. The result therefore shows the order of the scan and not that of the writes. Custom
// keybindings follow, in the order the list names them.
TEST_F(GnomeShortcutsTest, ReportsSchemaKeysInScanOrderThenCustomKeybindings) {
  const std::string chord = "<Control><Super>F9";
  set_list(open("org.gnome.settings-daemon.plugins.media-keys"), "home", {"<Super><Control>f9"});
  set_list(open("org.gnome.shell.keybindings"), "toggle-overview", {chord});
  set_list(open("org.gnome.mutter.keybindings"), "toggle-tiled-left", {chord});
  set_list(open(wm_schema), "minimize", {chord});
  add_custom(custom0, "Terminal", "<Primary><Super>F9");
  // An empty name is reported as it is: this conflict's action is the empty string, and its holder
  // still tells where it is.
  add_custom(custom1, "", chord.c_str());
  add_custom("/org/gnome/other/", "Elsewhere", "<Super><Control>F9");
  add_custom("/with space/", "Spaced", chord.c_str());
  // The port's own entry holds the chord too and is listed below, yet it is missing from the
  // result: the user's present shortcut is no conflict with itself.
  g_settings_set_string(own_, custom_keybinding::binding, chord.c_str());
  // Entries GSettings would refuse, or that a holder could not carry, are
  // skipped without ending the scan.
  set_list(media_keys_, media_keys::custom_keybindings,
           {"/no/trailing/slash", "/double//slash/", "relative/", "/with space/", "", custom0,
            own_keybinding_path, "/org/gnome/other/", custom1});

  // A holder is text of the form schema, path, key, stored chord, with a space between them. A
  // schema with a fixed path has "-" in place of the path; a custom keybinding names its path and
  // the key "binding". release() later works from this text.
  const std::string custom_schema = custom_keybinding::schema_id;
  EXPECT_EQ(
      conflicts(chord),
      (std::vector<Conflict>{
          {"Minimize window", false, "org.gnome.desktop.wm.keybindings - minimize " + chord},
          {"View split on left", false,
           "org.gnome.mutter.keybindings - toggle-tiled-left " + chord},
          {"Keybinding to open the overview", false,
           "org.gnome.shell.keybindings - toggle-overview " + chord},
          {"Home folder", false,
           "org.gnome.settings-daemon.plugins.media-keys - home <Super><Control>f9"},
          {"Terminal", false, custom_schema + " " + custom0 + " binding <Primary><Super>F9"},
          {"Elsewhere", false, custom_schema + " /org/gnome/other/ binding <Super><Control>F9"},
          {"", false, custom_schema + " " + custom1 + " binding " + chord},
      }));
}

// The keys ending in "-static" come back with the reserved flag set. release() answers such a
// conflict with an error that names the action, and the settings file must be the same before and
// after.
TEST_F(GnomeShortcutsTest, TheDesktopsStaticKeysAreReservedAndNeverReleased) {
  // Neither the modifier's case nor the key's matters: "<super>O" finds the stored "<Super>o".
  const std::vector<Conflict> orientation = conflicts("<super>O");
  ASSERT_EQ(orientation.size(), 1u);
  EXPECT_EQ(orientation[0],
            (Conflict{"Toggle automatic screen orientation", true,
                      "org.gnome.settings-daemon.plugins.media-keys - rotate-video-lock-static "
                      "<Super>o"}));
  // The whole file is compared, so a stray write to some other key would show as well.
  const std::string before = settings_.contents();
  EXPECT_EQ(shortcuts_->release(orientation[0]),
            vesk::unexpected(ActivationError::reserved("Toggle automatic screen orientation")));
  EXPECT_EQ(get_list(media_keys_, "rotate-video-lock-static"),
            (std::vector<std::string>{"<Super>o", "XF86RotationLockToggle"}));
  EXPECT_EQ(settings_.contents(), before);

  // Debian 12 keeps the calculator key for itself; cleared, it is free.
  EXPECT_EQ(conflicts("XF86Calculator"),
            (std::vector<Conflict>{{"Launch calculator", true,
                                    "org.gnome.settings-daemon.plugins.media-keys - "
                                    "calculator-static XF86Calculator"}}));
  // An empty list holds no chord, so the reserved key no longer stands in the way.
  set_list(media_keys_, "calculator-static", {});
  EXPECT_EQ(conflicts("XF86Calculator"), std::vector<Conflict>{});
}

// Releasing empties the chord and leaves the rest, so the other program's entry stays listed with
// its name and command and the user can give it a new chord.
TEST_F(GnomeShortcutsTest, ReleasingACustomKeybindingEmptiesOnlyItsBinding) {
  add_custom(custom0, "Terminal", "<Super>T");
  set_list(media_keys_, media_keys::custom_keybindings, {custom0});
  const std::vector<Conflict> found = conflicts("<Super>t");
  ASSERT_EQ(found.size(), 1u);

  ASSERT_TRUE(shortcuts_->release(found[0]).has_value());
  Ref<GSettings> other = open(custom_keybinding::schema_id, custom0);
  EXPECT_EQ(get_string(other, custom_keybinding::binding), "");
  EXPECT_EQ(get_string(other, custom_keybinding::name), "Terminal");
  EXPECT_EQ(get_string(other, custom_keybinding::command), "true");
  EXPECT_EQ(get_list(media_keys_, media_keys::custom_keybindings),
            std::vector<std::string>{custom0});
  // An entry with an empty binding holds no chord, so the same search now finds nothing.
  EXPECT_EQ(conflicts("<Super>t"), std::vector<Conflict>{});
}

// The stored chords are compared by meaning: "<Super>J" and "<super>j" both go, while
// "<Shift><Super>j" has one modifier more and stays, as does "<Alt>F4". The holder names the first
// match, but the release takes off both.
TEST_F(GnomeShortcutsTest, ReleasingAListKeyDropsOnlyTheMatchingChords) {
  Ref<GSettings> wm = open(wm_schema);
  set_list(wm, "close", {"<Super>J", "<Alt>F4", "<Shift><Super>j", "<super>j"});
  const std::vector<Conflict> found = conflicts("<Super>j");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].holder, "org.gnome.desktop.wm.keybindings - close <Super>J");

  ASSERT_TRUE(shortcuts_->release(found[0]).has_value());
  EXPECT_EQ(get_list(wm, "close"), (std::vector<std::string>{"<Alt>F4", "<Shift><Super>j"}));
}

// A holder is plain text, so release() has to check each part before it opens or writes a setting.
// Opening GSettings on an unknown schema or a malformed path ends the process, so these rows must
// come back as errors.
TEST_F(GnomeShortcutsTest, RefusesHoldersItDidNotMakeWithoutWriting) {
  const std::string custom_schema = custom_keybinding::schema_id;
  // The error for text that does not read as a holder; it repeats the whole text.
  const auto foreign = [](const std::string& holder) {
    return ActivationError::refused("not a holder this backend made: " + holder);
  };
  const struct {
    std::string holder;
    std::optional<ActivationError> error; // none: refused as foreign
  } cases[] = {
      {"a b c", std::nullopt},
      {"org.gnome.desktop.wm.keybindings -  close", std::nullopt},
      {"org.example.Missing - close <Super>j",
       ActivationError::unreachable("no schema org.example.Missing")},
      {"org.gnome.desktop.wm.keybindings - close <Bogus>j",
       ActivationError::not_a_chord("<Bogus>j")},
      {"org.gnome.desktop.wm.keybindings - close ", ActivationError::not_a_chord("")},
      // Settings another program wrote can name anything: a key the schema
      // lacks, a key of another type, a path GSettings would abort on.
      {"org.gnome.desktop.wm.keybindings - no-such-key <Super>j", std::nullopt},
      {"org.gnome.mutter - overlay-key <Super>j", std::nullopt},
      {"org.gnome.desktop.wm.keybindings - binding <Super>j", std::nullopt},
      {custom_schema + " /no/trailing/slash binding <Super>j", std::nullopt},
      {custom_schema + " /double//slash/ binding <Super>j", std::nullopt},
      {custom_schema + " - binding <Super>j", std::nullopt},
      {"org.gnome.desktop.wm.keybindings /elsewhere/ close <Super>j", std::nullopt},
  };
  // Gives "close" the chord that most of the rows name, so that a holder accepted by mistake would
  // have something to remove and would change the file.
  set_list(open(wm_schema), "close", {"<Super>j"});
  const std::string before = settings_.contents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    // The reserved flag is false here, so the refusal has to come from the holder's text.
    EXPECT_EQ(shortcuts_->release(Conflict{"Close window", false, c.holder}),
              vesk::unexpected(c.error.value_or(foreign(c.holder))));
    // Checked after each row, since a refusal that had already written something would still
    // return the right error.
    EXPECT_EQ(settings_.contents(), before);
  }
}

// Change notices arrive through the main context, some time after the write. Counting them needs a
// point at which the earlier ones are known to be in, and the sentinel below gives that point.
TEST_F(GnomeShortcutsTest, WatchSeesTheListAndTheOwnKeysUntilEnded) {
  int calls = 0;
  Subscription watch = shortcuts_->watch([&] { ++calls; });
  Ref<GSettings> wm = open(wm_schema);
  // A sentinel on another key shows when earlier changes have been delivered.
  Ref<GSettings> sentinel = open("org.gnome.shell.keybindings");
  int sentinel_calls = 0;
  g_signal_connect(sentinel.get(), "changed", G_CALLBACK(+[](GSettings*, char*, gpointer count) {
                     ++*static_cast<int*>(count);
                   }),
                   &sentinel_calls);
  // Writes a sentinel value and runs the context until its notice arrives; notices of writes made
  // before have been delivered by then. The value differs each time, "<Super>F1", then
  // "<Super>F2", so that each write is a real change.
  const auto delivered = [&] {
    const int expected = sentinel_calls + 1;
    set_list(sentinel, "toggle-overview", {"<Super>F" + std::to_string(expected)});
    return test::iterate_until([&] { return sentinel_calls >= expected; });
  };

  set_list(wm, "close", {"<Super>j"}); // the conflict schemas are not watched
  ASSERT_TRUE(delivered());
  EXPECT_EQ(calls, 0);
  set_list(media_keys_, media_keys::custom_keybindings, {custom0});
  ASSERT_TRUE(delivered());
  // Exactly one call for one write: the watch neither misses the list nor reports it twice.
  EXPECT_EQ(calls, 1);
  g_settings_set_string(own_, custom_keybinding::binding, "<Super>k");
  ASSERT_TRUE(delivered());
  EXPECT_EQ(calls, 2);

  // Both watched places change after this, and the count must stay at 2.
  watch.unsubscribe();
  set_list(media_keys_, media_keys::custom_keybindings, {});
  g_settings_set_string(own_, custom_keybinding::binding, "");
  ASSERT_TRUE(delivered());
  EXPECT_EQ(calls, 2);
}

// The window manager keeps Debian 12's stock chords on the key above Tab
// ("<Super>Above_Tab") and on keys GTK 4.8 has no name for: the scan finds
// them for the chord a keyboard gives on the keymap the port reads.
TEST(GnomeShortcutsKeymaps, TheWindowManagersOwnKeyNamesHoldTheKeysTheyStandFor) {
  // The first part of a holder for a schema with a fixed path: the schema, then "-" where a custom
  // keybinding would have its path.
  const std::string wm = std::string(wm_schema) + " - ";
  const std::string media = std::string(media_keys::schema_id) + " - ";
  // Expected for the US, German and two-layout rows alike. The holder quotes the stored name
  // Above_Tab, not the name the keyboard gave the key.
  const Conflict switch_group{"Switch windows of an application", false,
                              wm + "switch-group <Super>Above_Tab"};
  // The same key gives another name on each layout: grave on the US one, dead_circumflex on the
  // German one, and both match the stored "<Super>Above_Tab". German "<Super>grave" finds nothing,
  // because the key above Tab does not give grave there.
  const struct {
    const char* name;
    // Layout names separated by commas. "us,ru" is a keyboard with two layouts, and a chord typed
    // on the second must find the key as well.
    const char* layouts;
    const char* accelerator;
    std::vector<Conflict> found;
  } cases[] = {
      {"Super and the key above Tab, US", "us", "<Super>grave", {switch_group}},
      {"the backward form, US",
       "us",
       "<Shift><Alt>asciitilde",
       {{"Reverse switch windows of an application", false,
         wm + "switch-group-backward <Shift><Alt>Above_Tab"}}},
      {"Super and the key above Tab, German", "de", "<Super>dead_circumflex", {switch_group}},
      {"Super and grave, German", "de", "<Super>grave", {}},
      {"a layout switched to", "us,ru", "<Super>Cyrillic_io", {switch_group}},
      {"the RF kill key as GTK numbers it",
       "us",
       "0x1008ffb5",
       {{"RF kill", true, media + "rfkill-static XF86RFKill"}}},
      {"the keyboard key with Shift",
       "us",
       "<Shift>0x1008ffb3",
       {{"Switch input source backward", false,
         wm + "switch-input-source-backward <Shift>XF86Keyboard"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the settings in each row, so that what is opened afterwards belongs to this
    // context and is gone before it.
    test::PrivateContext context;
    SchemaFixture schemas(test::gnome_schema_files);
    KeyfileSettings settings;
    // The keymap is made from the row's layout and handed to the port as a function, so the result
    // does not depend on the keyboard of the machine that runs the test.
    const KeymapKeys keymap = test::keymap_of_layout(c.layouts);
    std::unique_ptr<GnomeShortcuts> shortcuts =
        open_media_keys_settings(schemas.source(), settings.backend(), [keymap] { return keymap; });
    ASSERT_TRUE(shortcuts);
    // The whole list is compared, so a row fails on an extra holder as well as on a missing one.
    // value() throws if the scan itself failed, which the test framework reports as a failure.
    EXPECT_EQ(shortcuts->conflicts(c.accelerator).value(), c.found);
  }
}

// The holder's list loses the form it stored and every other name of that
// key with the same modifiers; a name of another key stays, even where the
// captured chord's text is that name.
TEST(GnomeShortcutsKeymaps, ReleasingTakesTheChordOffItsKeyUnderEveryNameAndNoOther) {
  // Each row fills one key's list, captures a chord and says what must remain. For the digit,
  // Shift and 1 give exclam on a US keyboard, so capturing "<Shift><Super>exclam" takes off the
  // stored "<Super><Shift>1" and leaves "<Super><Shift>Home".
  const struct {
    const char* name;
    // A variant of the US layout; null stands for the plain one.
    const char* variant;
    std::vector<std::string> held;
    const char* captured;
    std::vector<std::string> kept;
  } cases[] = {
      {"the key above Tab",
       nullptr,
       {"<Super>Above_Tab", "<Alt>Above_Tab", "<Super>grave"},
       "<Super>grave",
       {"<Alt>Above_Tab"}},
      {"a digit held, its symbol captured",
       nullptr,
       {"<Super><Shift>1", "<Super><Shift>Home"},
       "<Shift><Super>exclam",
       {"<Super><Shift>Home"}},
      {"the keypad under both names",
       nullptr,
       {"<Super>KP_1", "<Super>Home", "<Super>KP_End"},
       "<Super>KP_End",
       {"<Super>Home"}},
      {"a dead key's third level",
       "intl",
       {"<Control><Super>apostrophe", "<Super>apostrophe"},
       "<Control><Super>dead_acute",
       {"<Super>apostrophe"}},
      {"a name of another key",
       nullptr,
       {"<Super>comma", "<Super>less"},
       "<Super>less",
       {"<Super>comma"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PrivateContext context;
    SchemaFixture schemas(test::gnome_schema_files);
    KeyfileSettings settings;
    const KeymapKeys keymap = test::keymap_of_layout("us", c.variant);
    std::unique_ptr<GnomeShortcuts> shortcuts =
        open_media_keys_settings(schemas.source(), settings.backend(), [keymap] { return keymap; });
    ASSERT_TRUE(shortcuts);
    Ref<GSettings> wm = settings.open(schemas.source(), wm_schema);
    // Replaces the key's stock chords, so that what remains after the release comes from this
    // row's list alone.
    set_list(wm, "switch-to-workspace-1", c.held);
    // The stock chords may hold the key too; only this key's conflict is
    // released.
    auto ours = [&] {
      std::vector<Conflict> found = shortcuts->conflicts(c.captured).value();
      std::erase_if(found, [](const Conflict& conflict) {
        // The spaces are part of the search. A holder has one on each side of the key, so "
        // switch-to-workspace-1 " does not match switch-to-workspace-10 or move-to-workspace-1.
        return conflict.holder.find(" switch-to-workspace-1 ") == std::string::npos;
      });
      return found;
    };
    const std::vector<Conflict> found = ours();
    // One conflict, even where the list holds the key under two names, as with "<Super>KP_1" and
    // "<Super>KP_End". Fatal, because the next line takes the first element.
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(shortcuts->release(found[0]).has_value());
    EXPECT_EQ(get_list(wm, "switch-to-workspace-1"), c.kept);
    // Searches again with the captured chord: a name of the key left behind in the list would turn
    // up here.
    EXPECT_EQ(ours(), std::vector<Conflict>{});
  }
}

// Locks the list of custom keybindings and the window manager's "close". The three values under
// the own path stay writable, so it shows which operations need the list.
TEST(GnomeShortcutsLocked, ALockedKeyIsRefusedWithItsText) {
  test::PrivateContext context;
  SchemaFixture schemas(test::gnome_schema_files);
  // The file names the own path from the start, as if the binding had been listed before the lock
  // was set.
  const std::string listed = fmt::format("[org/gnome/settings-daemon/plugins/media-keys]\n"
                                         "custom-keybindings=['{}']\n",
                                         own_keybinding_path);
  // The first argument names the locked keys by full path, the second is the text the file begins
  // with.
  KeyfileSettings settings({"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings",
                            "/org/gnome/desktop/wm/keybindings/close"},
                           listed);
  std::unique_ptr<GnomeShortcuts> shortcuts =
      open_media_keys_settings(schemas.source(), settings.backend());
  ASSERT_TRUE(shortcuts);
  const auto refused = vesk::unexpected(ActivationError::refused("Can't set readonly key"));
  EXPECT_EQ(refused.error().message(), "the desktop refused the change: Can't set readonly key");

  // The list already names the own path, so binding writes only the three
  // keys; unbinding must change the list and is refused before any reset.
  ASSERT_TRUE(shortcuts->bind("<Super>j", dictation).has_value());
  // unbind() takes the path off the list first. As that is refused, the three values are still
  // there, and the next line reads the shortcut unchanged.
  EXPECT_EQ(shortcuts->unbind(), refused);
  EXPECT_EQ(shortcuts->current_shortcut(), Optional("<Super>j"));

  Ref<GSettings> wm = settings.open(schemas.source(), wm_schema);
  // No test value is set for "close": "<Alt>F4" is the schema's default. A locked key is still
  // found by the scan, and it is release() that reports the refusal.
  const std::vector<Conflict> found = shortcuts->conflicts("<Alt>F4").value();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(shortcuts->release(found[0]), refused);
  EXPECT_EQ(get_list(wm, "close"), std::vector<std::string>{"<Alt>F4"});
}

// bind() writes the three values before it lists the path. With the list locked, the call fails at
// its last step: the binding can be read under the own path, yet it does not count as a shortcut
// because nothing lists it.
TEST(GnomeShortcutsLocked, ABindThatCannotListItsPathKeepsWhatItWrote) {
  test::PrivateContext context;
  SchemaFixture schemas(test::gnome_schema_files);
  KeyfileSettings settings({"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings"});
  std::unique_ptr<GnomeShortcuts> shortcuts =
      open_media_keys_settings(schemas.source(), settings.backend());
  ASSERT_TRUE(shortcuts);
  EXPECT_EQ(shortcuts->bind("<Super>j", dictation),
            vesk::unexpected(ActivationError::refused("Can't set readonly key")));
  Ref<GSettings> own =
      settings.open(schemas.source(), custom_keybinding::schema_id, own_keybinding_path);
  EXPECT_EQ(get_string(own, custom_keybinding::binding), "<Super>j");
  // The caller can go by this answer after the error: the values left behind do not pass for a
  // binding.
  EXPECT_EQ(shortcuts->current_shortcut(), Optional(std::nullopt));
}

// Loads four schema files in place of the usual set. A schema the scan would look at but does not
// find costs its own keys and no others: the window manager's and the shell's holders are both
// reported, in scan order.
TEST(GnomeShortcutsSchemas, AMissingMutterSchemaIsSkipped) {
  test::PrivateContext context;
  SchemaFixture schemas({"org.gnome.settings-daemon.plugins.media-keys.gschema.xml",
                         "org.gnome.desktop.wm.keybindings.gschema.xml",
                         "org.gnome.mutter.gschema.xml", "org.gnome.shell.gschema.xml"});
  KeyfileSettings settings;
  std::unique_ptr<GnomeShortcuts> shortcuts =
      open_media_keys_settings(schemas.source(), settings.backend());
  ASSERT_TRUE(shortcuts);
  set_list(settings.open(schemas.source(), wm_schema), "minimize", {"<Super>F9"});
  set_list(settings.open(schemas.source(), "org.gnome.shell.keybindings"), "toggle-overview",
           {"<Super>F9"});
  const std::vector<Conflict> found = shortcuts->conflicts("<Super>F9").value();
  // Fatal, because the two lines after it index the list.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].action, "Minimize window");
  EXPECT_EQ(found[1].action, "Keybinding to open the overview");
}

TEST(GnomeShortcutsSchemas, KeysWithoutSummaryOrOfOtherTypes) {
  // A keybinding schema of another shape: a list key without a summary is
  // named by its key, and keys that are no string lists are passed over.
  const char* const wayland = R"(<schemalist>
  <schema id="org.gnome.mutter.wayland.keybindings" path="/org/gnome/mutter/wayland/keybindings/">
    <key name="plain" type="s"><default>'&lt;Super&gt;F9'</default></key>
    <key name="numbers" type="ai"><default>[9]</default></key>
    <key name="restore-shortcuts" type="as"><default>['&lt;Super&gt;F9']</default></key>
  </schema>
</schemalist>)";
  test::PrivateContext context;
  // The first argument picks schema files installed on the machine, the second adds files by name
  // and content. Without the media-keys file the port would not open at all.
  SchemaFixture schemas({"org.gnome.settings-daemon.plugins.media-keys.gschema.xml"},
                        {{"wayland.gschema.xml", wayland}});
  KeyfileSettings settings;
  std::unique_ptr<GnomeShortcuts> shortcuts =
      open_media_keys_settings(schemas.source(), settings.backend());
  ASSERT_TRUE(shortcuts);
  // The key "plain" has the same chord as its default but is a string and not a list, so it is
  // missing here. The action is the key's name because the schema gives no summary.
  EXPECT_EQ(shortcuts->conflicts("<Super>F9").value(),
            (std::vector<Conflict>{{"restore-shortcuts", false,
                                    "org.gnome.mutter.wayland.keybindings - restore-shortcuts "
                                    "<Super>F9"}}));
}

// GSettings ends the process when a program opens a schema that is not installed or reads a key
// the schema lacks. The port therefore has to find both schemas with the keys it uses before it
// opens them, and gives null otherwise.
TEST(GnomeShortcutsSchemas, OpensNothingWithoutBothMediaKeysSchemas) {
  const char* const media_keys_only = R"(<schemalist>
  <schema id="org.gnome.settings-daemon.plugins.media-keys" path="/org/gnome/settings-daemon/plugins/media-keys/">
    <key name="custom-keybindings" type="as"><default>[]</default></key>
  </schema>
</schemalist>)";
  // Has both schemas, but the second lacks "command": finding the schema by its id is not enough.
  const char* const custom_without_command = R"(<schemalist>
  <schema id="org.gnome.settings-daemon.plugins.media-keys" path="/org/gnome/settings-daemon/plugins/media-keys/">
    <key name="custom-keybindings" type="as"><default>[]</default></key>
  </schema>
  <schema id="org.gnome.settings-daemon.plugins.media-keys.custom-keybinding">
    <key name="name" type="s"><default>''</default></key>
    <key name="binding" type="s"><default>''</default></key>
  </schema>
</schemalist>)";
  test::PrivateContext context;
  KeyfileSettings settings;
  // GLib gives a null default source where no schemas are installed, so null must be taken as "no
  // port" and not be used.
  EXPECT_FALSE(open_media_keys_settings(nullptr, settings.backend()));
  const struct {
    const char* what;
    // Names of installed schema files to load; `extra` holds files given as name and content.
    std::vector<std::string> system;
    std::vector<std::pair<std::string, std::string>> extra;
  } cases[] = {
      {"no media-keys schema", {"org.gnome.desktop.wm.keybindings.gschema.xml"}, {}},
      {"no custom-keybinding schema", {}, {{"media-keys.gschema.xml", media_keys_only}}},
      {"a custom keybinding without a command",
       {},
       {{"media-keys.gschema.xml", custom_without_command}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SchemaFixture schemas(c.system, c.extra);
    EXPECT_FALSE(open_media_keys_settings(schemas.source(), settings.backend()));
  }
}

// The user deletes the settings keyfile while the port is open, then the
// port writes. A backend that wrote its copy back (GLib's keyfile backend
// ignores the deletion) would bring back the other programs' groups and the
// dictation settings; the file that comes back holds the write alone, later
// writes keep to it, and the watch hears of the start. While the file is
// there a write keeps everything it holds.
TEST(GnomeShortcutsKeyfile, AWriteAfterTheKeyfileWasDeletedStartsFromNoFile) {
  test::PrivateContext context;
  const SchemaFixture schemas(test::gnome_schema_files);
  // In a keyfile the group is the settings path without its first and last slash. The substring
  // starts at 1 and is two characters shorter: "/a/b/" has five characters and gives "a/b".
  const std::string own_group =
      std::string(own_keybinding_path).substr(1, std::string(own_keybinding_path).size() - 2);
  const std::string media_group = "org/gnome/settings-daemon/plugins/media-keys";
  // The values are compared as a map whose keys are group, slash and key name, with the value's
  // text as stored. Groups in another order or other blank lines therefore make no difference.
  const std::string list = media_group + "/custom-keybindings";
  const std::string listed = fmt::format("['{}']", own_keybinding_path);
  const std::string initial =
      fmt::format("[com/halvaren/Vesk/Dictation]\nlanguage='sv'\n\n"
                  "[com/example/Other]\nnote='kept'\n\n"
                  "[org/gnome/desktop/wm/keybindings]\n"
                  "switch-applications=['<Super>Tab']\n\n"
                  "[{}]\ncustom-keybindings={}\n\n"
                  "[{}]\nname='Dictation'\ncommand='x'\nbinding='<Super>j'\n",
                  media_group, listed, own_group);
  using Values = std::map<std::string, std::string>;
  // What a bind leaves when it starts from no file: the list with the own path, and the three
  // values. The groups of other programs and the dictation settings must be absent.
  const Values bound_f8 = {{list, listed},
                           {own_group + "/name", "'Dictation'"},
                           {own_group + "/command", "'/drup/bin/vesk.toggle'"},
                           {own_group + "/binding", "'F8'"}};
  // What a bind leaves when the file is still there: the initial values with the command and the
  // binding replaced. The name is the same as before, and the list already holds the own path.
  Values kept = test::keyfile_values(initial);
  kept[own_group + "/command"] = "'/drup/bin/vesk.toggle'";
  kept[own_group + "/binding"] = "'F8'";
  using Write =
      std::function<vesk::expected<void, ActivationError>(GnomeShortcuts&, const Conflict&)>;
  const Write bind_f8 = [](GnomeShortcuts& port, const Conflict&) {
    return port.bind("F8", dictation);
  };
  const struct {
    const char* name;
    bool deleted;
    Write write;
    Values after;
  } cases[] = {
      {"bound, the file there", false, bind_f8, kept},
      {"bound after the deletion", true, bind_f8, bound_f8},
      // Nothing is listed in no file, and the own keys are reset.
      {"unbound after the deletion",
       true,
       [](GnomeShortcuts& port, const Conflict&) { return port.unbind(); },
       {}},
      // The holder found before the deletion is released in what the file
      // holds now: the key's default, less the chord.
      {"a holder released after the deletion",
       true,
       [](GnomeShortcuts& port, const Conflict& holder) { return port.release(holder); },
       {{"org/gnome/desktop/wm/keybindings/switch-applications", "['<Alt>Tab']"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a file with the full initial text again, since the row before may have deleted
    // or changed its own.
    KeyfileSettings settings({}, initial);
    std::unique_ptr<GnomeShortcuts> port =
        open_media_keys_settings(schemas.source(), settings.backend());
    ASSERT_TRUE(port);
    int notices = 0;
    const Subscription watch = port->watch([&] { ++notices; });
    // The holder is looked up while the file is there, as the window does
    // before it asks.
    auto found = port->conflicts("<Super>Tab");
    // Fatal, because the row's write takes the first of these holders.
    ASSERT_TRUE(found && !found->empty());
    // Deleted after the port was opened and the holder looked up, so the port has already seen the
    // old content and could write it back.
    if (c.deleted)
      std::filesystem::remove(settings.file());
    const auto written = c.write(*port, found->front());
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(test::keyfile_values(settings.contents()), c.after);
    // The number of notices is left open, as one operation may write several keys; what counts is
    // that the watch heard of it.
    EXPECT_GT(notices, 0);
    if (!c.deleted)
      continue;
    // The next write starts from what the port wrote, not from the old copy.
    ASSERT_TRUE(port->bind("F9", dictation).has_value());
    // Builds what a second bind should leave: the row's result with the values of a bind laid over
    // it. After the release row, for example, the file keeps switch-applications beside the new
    // binding.
    Values again = c.after;
    for (const auto& [key, value] : bound_f8)
      again[key] = value;
    // Has to follow the loop, which has just put 'F8' in this place.
    again[own_group + "/binding"] = "'F9'";
    EXPECT_EQ(test::keyfile_values(settings.contents()), again);
    EXPECT_EQ(port->current_shortcut(), Optional("F9"));
  }
}

// The desktop's keys among other programs' groups on a small file system
// that cannot take the write: each write of the port (a bind, an unbind of
// a listed binding and of keys left unlisted, the release of a custom
// keybinding and of a list key) is refused with the settings file's reason,
// and the file keeps every byte.
TEST(GnomeShortcutsKeyfile, AWriteTheDiskCannotTakeIsRefusedAndLeavesTheFileByteForByte) {
  test::PrivateContext context;
  const SchemaFixture schemas(test::gnome_schema_files);
  // The own path without its outer slashes, as the keyfile writes a group name.
  const std::string own_group =
      std::string(own_keybinding_path).substr(1, std::string(own_keybinding_path).size() - 2);
  const std::string media_group = "[org/gnome/settings-daemon/plugins/media-keys]\n";
  const std::string own_keys = "[" + own_group + "]\nname='Dictation'\ncommand='x'\nbinding='F8'\n";
  const std::string others =
      "[org/gnome/desktop/wm/keybindings]\nswitch-applications=['<Super>Tab']\n\n"
      "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0]\n"
      "name='Files'\ncommand='nautilus'\nbinding='<Super>k'\n\n";
  // Two starting points for unbind(). Here the own path is listed, so the list has to change. In
  // the second text it is not, but its three values are still in the file, so there is something
  // to reset and the write is tried all the same.
  const std::string listed = media_group + fmt::format("custom-keybindings=['{}', '{}']\n\n",
                                                       own_keybinding_path, custom0);
  const std::string unlisted = media_group + fmt::format("custom-keybindings=['{}']\n\n", custom0);
  using Write = std::function<vesk::expected<void, ActivationError>(GnomeShortcuts&)>;
  // Makes a write out of a chord: it looks up the holder when it is run and releases the first. If
  // nothing holds the chord, it returns an error with other words, so the comparison of messages
  // below fails instead of an empty list being read.
  const auto release = [](const char* chord) {
    return [chord](GnomeShortcuts& port) -> vesk::expected<void, ActivationError> {
      auto found = port.conflicts(chord);
      if (!found || found->empty())
        return vesk::unexpected(ActivationError::refused(std::string("no holder of ") + chord));
      return port.release(found->front());
    };
  };
  const struct {
    const char* name;
    std::string own; // the desktop's groups before
    Write write;
  } writes[] = {
      {"a bind", listed + own_keys,
       [](GnomeShortcuts& port) { return port.bind("F9", dictation); }},
      {"an unbind of a listed binding", listed + own_keys,
       [](GnomeShortcuts& port) { return port.unbind(); }},
      {"an unbind of keys left unlisted", unlisted + own_keys,
       [](GnomeShortcuts& port) { return port.unbind(); }},
      {"the release of a custom keybinding", listed + own_keys, release("<Super>k")},
      {"the release of a list key", listed + own_keys, release("<Super>Tab")},
  };
  // Each fault is tried with each write, every pair on a disk, a file and a port of its own, so
  // that one failed write cannot affect the next.
  for (const test::DiskFault& fault : test::disk_faults()) {
    for (const auto& w : writes) {
      SCOPED_TRACE(std::string(fault.name) + ", " + w.name);
      test::TempDir root;
      auto disk = test::SmallFilesystem::mount(root / "disk", 8);
      // The skip returns from the test, so where no such file system can be mounted none of the
      // pairs is tried.
      if (!disk)
        GTEST_SKIP() << disk.error();
      const std::filesystem::path folder = (*disk)->dir() / "settings";
      const std::string before = test::keyfile_among_others(others + w.own, 12177);
      // The file is written and the port opened while the disk still works. The fault comes after
      // both, so that it meets the port's write and not the preparation.
      KeyfileSettings settings({}, before, folder);
      std::unique_ptr<GnomeShortcuts> port =
          open_media_keys_settings(schemas.source(), settings.backend());
      ASSERT_TRUE(port);
      // A fault that cannot be produced on this machine is printed and passed over, and the
      // remaining ones still run.
      if (auto made = fault.apply(**disk, folder); !made) {
        std::cout << "skipped " << fault.name << ": " << made.error() << "\n";
        continue;
      }
      const auto written = w.write(*port);
      ASSERT_FALSE(written);
      // The message has to carry the file's path, the system's text for the error and its number.
      // With the number 28 on Linux, for example, it would end in "No space left on device (os
      // error 28)".
      EXPECT_EQ(written.error().message(),
                "the desktop refused the change: the settings file " + settings.file().string() +
                    " could not be written: " + std::system_category().message(fault.code) +
                    " (os error " + std::to_string(fault.code) + ")");
      // Compares text and not parsed values, so a shortened or rearranged file fails too.
      EXPECT_EQ(settings.contents(), before);
      // Lets the port go before the settings it uses and the disk below them are taken down at the
      // end of the round.
      port.reset();
    }
  }
}

// Through the schema source and settings backend the program itself uses;
// the harness keeps both inside the test's temporary home.
TEST(GnomeShortcutsDefault, BindsThroughTheDefaultSchemaSource) {
  test::PrivateContext context;
  // Without a second argument the port uses the default backend. The settings objects opened below
  // use it too, and so see what the port wrote.
  std::unique_ptr<GnomeShortcuts> shortcuts =
      open_media_keys_settings(g_settings_schema_source_get_default());
  ASSERT_TRUE(shortcuts) << "the GNOME media-keys schemas are not installed";
  ASSERT_TRUE(shortcuts->bind("<Super>j", dictation).has_value());
  Ref<GSettings> media_keys = adopt(g_settings_new(media_keys::schema_id));
  Ref<GSettings> own =
      adopt(g_settings_new_with_path(custom_keybinding::schema_id, own_keybinding_path));
  const std::vector<std::string> listed = get_list(media_keys, media_keys::custom_keybindings);
  // The own path is appended, so it is the last entry whatever the list held before.
  EXPECT_EQ(listed.back(), own_keybinding_path);
  EXPECT_EQ(get_string(own, custom_keybinding::binding), "<Super>j");
  EXPECT_EQ(shortcuts->current_shortcut(), Optional("<Super>j"));
  ASSERT_TRUE(shortcuts->unbind().has_value());
  // Read through the same port after unbind(), so this also shows that the port does not hold on
  // to the chord it had bound.
  EXPECT_EQ(shortcuts->current_shortcut(), Optional(std::nullopt));
}

} // namespace
} // namespace vesk
