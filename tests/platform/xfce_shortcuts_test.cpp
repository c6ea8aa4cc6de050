// The XFCE shortcut port and its Xfconf client against the real xfconfd,
// activated on a private bus with its settings in a temporary directory.
#include "bus_fixtures.hpp"
#include "platform/xfce/xfce_shortcuts.hpp"
#include "test_support.hpp"
#include "platform/toggle_command.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk {
namespace {

using Texts = std::map<std::string, std::string>;

// The tests treat both texts as own bindings: `packaged` is what a bind is expected to write,
// `gdbus_form` is another accepted spelling that a bind replaces.
const std::string packaged(packaged_toggle_command);
const std::string gdbus_form(dbus_toggle_command);
// Must stay below `packaged`: objects at namespace scope in one file are initialised in order of
// definition, and this one reads that string.
const ShortcutEntry dictation{"Dictation", packaged};

// Turns the result into one string, so that a failed comparison prints the error's message instead
// of a bare false.
std::string message_of(const vesk::expected<void, ActivationError>& result) {
  return result ? std::string("success") : result.error().message();
}

// "none", the text, or "error: " and the message.
std::string shown(const vesk::expected<std::optional<std::string>, ActivationError>& result) {
  // A failed call and an empty answer stay apart, so a test that expects "none" cannot pass
  // because the call failed.
  if (!result)
    return "error: " + result.error().message();
  return result->value_or("none");
}

// A fresh xfconfd per test: each test's bus activates its own.
class XfceShortcutsTest : public ::testing::Test {
public:
  XfceShortcutsTest() {
    test::write_file(first_apps / "editor.desktop",
                     "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor --new %F\n");
    test::write_file(first_apps / "b-term.desktop",
                     "[Desktop Entry]\nType=Application\nName=Terminal B\nExec=term --login\n");
    // Shares the program `term` with b-term.desktop but is written after it, so only sorting by
    // path, not creation order, puts Terminal A first.
    test::write_file(
        first_apps / "a-term.desktop",
        "[Desktop Entry]\nType=Application\nName=Terminal A\nExec=/usr/bin/term -e top\n");
    // Begins with the word `mail` in the first directory, while the exact `mail` entry is in the
    // second. A lookup that stopped at the first prefix match would answer Compose.
    test::write_file(first_apps / "compose.desktop",
                     "[Desktop Entry]\nType=Application\nName=Compose\nExec=mail --compose\n");
    // Its Exec is exactly `mail`, so it would win the lookup if entries of a type other than
    // Application were accepted.
    test::write_file(first_apps / "link.desktop",
                     "[Desktop Entry]\nType=Link\nName=Link\nExec=mail\n");
    test::write_file(second_apps / "mail.desktop",
                     "[Desktop Entry]\nType=Application\nName=Mail\nExec=mail\n");
  }

  // A failing ASSERT returns from this helper only; the calling test is marked as failed but goes
  // on.
  void set_text(const std::string& property, const std::string& text) {
    ASSERT_TRUE(client.set_xfconf_property(property, g_variant_new_string(text.c_str())))
        << property;
  }
  // `base` is "/commands" or "/xfwm4". Each tree has its own flag, for example
  // "/commands/custom/override", which decides whether its custom or its default shortcuts are in
  // effect.
  void set_override(const std::string& base, bool on) {
    ASSERT_TRUE(client.set_xfconf_property(base + "/custom/override", g_variant_new_boolean(on)));
  }
  // Every text property of the channel under `base`.
  Texts texts(const std::string& base = "/") {
    Texts found;
    auto all = client.get_all_xfconf_properties(base);
    EXPECT_TRUE(all.has_value());
    // On an error value_or gives an empty vector, so the map comes back empty beside the recorded
    // failure. Values that are not strings, such as the boolean override flag, are skipped, which
    // is why the expected maps do not list it.
    for (const XfconfProperty& property : all.value_or(std::vector<XfconfProperty>{}))
      if (g_variant_is_of_type(property.value, G_VARIANT_TYPE_STRING))
        found[property.name] = g_variant_get_string(property.value, nullptr);
    return found;
  }
  // Resets both trees with everything below them, the override flags included. The cases of one
  // test share one xfconfd, so without this a case would start with the leftovers of the one
  // before.
  void clear() {
    for (const char* base : {"/commands", "/xfwm4"})
      ASSERT_EQ(message_of(client.reset_xfconf_property(base, true)), "success");
  }

  // The order of the members matters: they are built from top to bottom and destroyed in reverse,
  // and the client needs the bus while the port needs the client and both directories. The
  // constructor's body runs after all of them, so the desktop entries are written once `shortcuts`
  // already exists and have to be read at lookup time.
  test::PrivateContext context;
  test::PrivateBus bus{{"org.xfce.Xfconf"}};
  test::TempDir first_apps;
  test::TempDir second_apps;
  XfconfClient client{std::string(xfce_shortcuts_channel), retain(bus.connection())};
  XfceShortcuts shortcuts{client, {first_apps.path(), second_apps.path()}};
};

TEST_F(XfceShortcutsTest, ServiceKeepsItsSettingsInTheTestsDirectory) {
  set_override("/commands", true);
  // The file is looked for only after the bus has stopped, because a daemon need not have written
  // a setting to disk by the time the call that set it returns.
  bus.stop();
  EXPECT_TRUE(std::filesystem::exists(bus.config_home() / "xfce4/xfconf/xfce-perchannel-xml" /
                                      "xfce4-keyboard-shortcuts.xml"));
}

TEST_F(XfceShortcutsTest, BindWritesTheChordAndResetsTheOtherOwnBindings) {
  const struct {
    const char* name;
    Texts before;
    // The complete set of texts expected under /commands, so a leftover binding fails the case as
    // much as a missing one. In the first case <Super>k and <Alt>d go, <Super>j appears, and the
    // foreign xterm command stays.
    Texts after;
  } cases[] = {
      {"two other own bindings",
       {{"/commands/custom/<Super>k", packaged},
        {"/commands/custom/<Alt>d", gdbus_form},
        {"/commands/custom/<Control>x", "xterm"}},
       {{"/commands/custom/<Super>j", packaged}, {"/commands/custom/<Control>x", "xterm"}}},
      {"already bound at the chord",
       {{"/commands/custom/<Super>j", gdbus_form}, {"/commands/custom/<Super>k", packaged}},
       {{"/commands/custom/<Super>j", packaged}}},
      {"nothing bound yet", {}, {{"/commands/custom/<Super>j", packaged}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    // Has to follow clear(), which removes the flag too; without the flag bind refuses to write.
    set_override("/commands", true);
    for (const auto& [property, text] : c.before)
      set_text(property, text);

    ASSERT_EQ(message_of(shortcuts.bind("<Super>j", dictation)), "success");
    EXPECT_EQ(texts("/commands"), c.after);
    EXPECT_EQ(shown(shortcuts.current_shortcut()), "<Super>j");
    EXPECT_EQ(shown(shortcuts.bound_command()), packaged);
  }
}

TEST_F(XfceShortcutsTest, BindWaitsForTheUserShortcutsWhileTheOtherOperationsWork) {
  const struct {
    const char* name;
    // Puts the override flag into the state under test. It runs right after clear(), so the empty
    // function leaves the flag missing.
    std::function<void(XfceShortcutsTest&)> flag;
  } cases[] = {
      {"override missing", [](XfceShortcutsTest&) {}},
      {"override false", [](XfceShortcutsTest& t) { t.set_override("/commands", false); }},
      {"override not a boolean",
       [](XfceShortcutsTest& t) { t.set_text("/commands/custom/override", "true"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    c.flag(*this);
    set_text("/commands/custom/<Super>k", packaged);
    set_text("/commands/default/<Super>j", "term");
    // A custom shortcut that is stored but not in effect. If conflicts read the custom tree here,
    // it would report Editor instead of Terminal A.
    set_text("/commands/custom/<Super>j", "editor --new");
    // A snapshot of the whole channel. Comparing with it after the refused bind shows that neither
    // the old binding at <Super>k nor the foreign command at <Super>j was touched.
    const Texts before = texts();

    EXPECT_EQ(message_of(shortcuts.bind("<Super>j", dictation)),
              "the desktop's shortcuts cannot be reached: xfsettingsd has not set up the "
              "keyboard shortcuts yet");
    EXPECT_EQ(texts(), before);

    // Own bindings are looked up in the custom tree whatever the flag says, so the existing one
    // can still be shown and removed.
    EXPECT_EQ(shown(shortcuts.current_shortcut()), "<Super>k");
    // Conflicts come from the shortcuts in effect: the defaults.
    EXPECT_EQ(shortcuts.conflicts("<Super>j"),
              (std::vector<Conflict>{{"Terminal A", false, "/commands/default/<Super>j"}}));
    ASSERT_EQ(message_of(shortcuts.unbind()), "success");
    EXPECT_EQ(shown(shortcuts.current_shortcut()), "none");
    EXPECT_FALSE(texts().contains("/commands/custom/<Super>k"));
  }
}

TEST_F(XfceShortcutsTest, OnlyToggleTextsDirectlyUnderTheCustomRootAreOwnBindings) {
  set_override("/commands", true);
  // Each of the next five properties misses one condition for an own binding: a foreign command, a
  // value that is no string, a path one level too deep, a root that merely begins like the custom
  // one, and the default tree.
  set_text("/commands/custom/<Super>j", "firefox");
  ASSERT_TRUE(client.set_xfconf_property("/commands/custom/<Super>k", g_variant_new_int32(5)));
  set_text("/commands/custom/<Super>l/nested", packaged);
  // "/commands/customized" starts with "/commands/custom", so a prefix test without the closing
  // slash would take this for an own binding.
  set_text("/commands/customized/<Alt>b", packaged);
  set_text("/commands/default/<Alt>c", packaged);
  EXPECT_EQ(shown(shortcuts.current_shortcut()), "none");
  EXPECT_EQ(shown(shortcuts.bound_command()), "none");

  // A stranger's command at the chord is a conflict, not an own binding.
  EXPECT_EQ(shortcuts.conflicts("<super>J"),
            (std::vector<Conflict>{{"firefox", false, "/commands/custom/<Super>j"}}));
  for (const char* chord : {"<Super>k", "<Super>l", "<Alt>b"}) {
    SCOPED_TRACE(chord);
    EXPECT_EQ(shortcuts.conflicts(chord), std::vector<Conflict>{});
  }

  // The first own binding in byte order wins; the override flag is no chord.
  set_text("/commands/custom/<Super>m", "  " + packaged + "\n");
  // Written after <Super>m yet expected first, since 'A' sorts before 'S'.
  set_text("/commands/custom/<Alt>a", gdbus_form);
  EXPECT_EQ(shown(shortcuts.current_shortcut()), "<Alt>a");
  EXPECT_EQ(shown(shortcuts.bound_command()), gdbus_form);
  // Blanks around a toggle text are ignored when it is recognised but kept in the text that is
  // returned. The firefox command and the integer at <Super>k are not listed.
  EXPECT_EQ(
      list_xfce_bindings(client),
      (std::vector<XfceShortcut>{{"<Alt>a", gdbus_form}, {"<Super>m", "  " + packaged + "\n"}}));

  // A modifier without a key. It sorts before "<Alt>a", being its prefix, and so becomes the first
  // own binding; the answer is then an error, not the next usable chord.
  set_text("/commands/custom/<Alt>", packaged);
  const auto stored = shortcuts.current_shortcut();
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message(), "\"<Alt>\" is not a key chord");
}

TEST_F(XfceShortcutsTest, ConflictsNameTheirApplicationOrWindowAction) {
  set_override("/commands", true);
  // The first four properties spell one chord in four ways, which Xfconf stores as four separate
  // properties. Three are conflicts and the fourth, <super>j, holds the toggle command and is left
  // out; <Super><Shift>j is a different chord.
  set_text("/commands/custom/<Super>j", "/usr/local/bin/editor --new %U");
  set_text("/commands/custom/<Mod4>J", "term");
  set_text("/commands/custom/<SUPER>j", "noentry --flag");
  set_text("/commands/custom/<super>j", packaged);
  set_text("/commands/custom/<Super><Shift>j", "other");
  set_text("/commands/default/<Super>j", "ignored while the custom ones are in effect");
  set_text("/xfwm4/default/<Super>j", "close_window_key");
  set_text("/xfwm4/custom/<Super>j", "maximize_window_key");
  // Commands come before window actions, and the commands are in byte order of their names:
  // "<Mod4>J", "<SUPER>j", "<Super>j". A command without a matching desktop entry is shown as its
  // own text. The window action is the default one, because /xfwm4 has no override flag yet.
  EXPECT_EQ(shortcuts.conflicts("<Super>j"),
            (std::vector<Conflict>{
                {"Terminal A", false, "/commands/custom/<Mod4>J"},
                {"noentry --flag", false, "/commands/custom/<SUPER>j"},
                {"Editor", false, "/commands/custom/<Super>j"},
                {"close window", false, "/xfwm4/default/<Super>j"},
            }));
  // Only now does the custom window action replace the default; the flag of /commands had no
  // influence on it.
  set_override("/xfwm4", true);
  EXPECT_EQ(shortcuts.conflicts("<Super>j").value().back(),
            (Conflict{"maximize window", false, "/xfwm4/custom/<Super>j"}));
}

TEST_F(XfceShortcutsTest, DesktopEntryLabelsPreferAnExactMatchInAnyDirectory) {
  const struct {
    // Commands are compared word by word, without the program's directory and field codes:
    // "/opt/bin/editor --new %U" and the entry's "editor --new %F" both become `editor`, `--new`.
    // Failing an exact match, an entry that begins with the command's words will do, so "editor"
    // finds Editor, but "term --other" finds neither terminal.
    const char* command;
    std::optional<std::string> label;
  } cases[] = {
      {"/opt/bin/editor --new %U", "Editor"},
      {"editor --new", "Editor"},
      {"editor", "Editor"},
      {"term", "Terminal A"}, // entries of a directory in path order
      {"mail", "Mail"},       // an exact match later beats an earlier prefix match
      {"term --other", std::nullopt},
      {"unknown", std::nullopt},
      {"", std::nullopt},
      {"'unbalanced", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(shortcuts.desktop_entry_label(c.command), c.label);
  }
  // A directory that does not exist is passed over and the search goes on with the next one.
  XfceShortcuts missing_dirs(client, {first_apps / "none", second_apps.path()});
  EXPECT_EQ(missing_dirs.desktop_entry_label("mail"), "Mail");
}

TEST_F(XfceShortcutsTest, ReleaseResetsUserShortcutsAndRefusesDefaults) {
  set_text("/xfwm4/default/<Super>j", "close_window_key");
  set_text("/commands/custom/<Super>j", "term");

  EXPECT_EQ(message_of(shortcuts.release({"close window", false, "/xfwm4/default/<Super>j"})),
            "the desktop refused the change: /xfwm4/default/<Super>j is a default xfsettingsd "
            "has not made editable");
  EXPECT_TRUE(texts().contains("/xfwm4/default/<Super>j"));

  const Conflict custom{"Terminal A", false, "/commands/custom/<Super>j"};
  EXPECT_EQ(message_of(shortcuts.release(custom)), "success");
  EXPECT_FALSE(texts().contains("/commands/custom/<Super>j"));
  // Releasing a shortcut that is already gone succeeds, so one that vanished after the conflicts
  // were listed is no error.
  EXPECT_EQ(message_of(shortcuts.release(custom)), "success");

  // The `true` marks the conflict as reserved. It is refused although its property lies under the
  // custom root, where a reset is otherwise allowed.
  EXPECT_EQ(message_of(shortcuts.release({"Lock screen", true, "/commands/custom/<Super>l"})),
            "the desktop keeps Lock screen for itself");
}

TEST_F(XfceShortcutsTest, AWriteTheServiceRefusesKeepsTheFormerBinding) {
  set_override("/commands", true);
  set_text("/commands/custom/<Super>k", packaged);
  // The chord parser accepts a key outside ASCII, so the failure comes from the service, which
  // rejects the property name. The new chord has to be written before the old one is reset; the
  // other way round, this failure would leave no binding at all.
  const auto bound = shortcuts.bind("<Control>\u00e4", dictation);
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().kind, ActivationError::Kind::Refused);
  EXPECT_TRUE(bound.error().message().starts_with(
      "the desktop refused the change: SetProperty /commands/custom/<Control>\u00e4: "))
      << bound.error().message();
  EXPECT_EQ(shown(shortcuts.current_shortcut()), "<Super>k");
}

TEST_F(XfceShortcutsTest, WatchCallsBackForCommandChangesOnly) {
  int calls = 0;
  Subscription watch = shortcuts.watch([&] { ++calls; });
  // Uses the same connection and the same property path as the watched channel, so only the
  // channel's name tells its signal apart.
  XfconfClient other_channel("xfce4-panel", retain(bus.connection()));

  // Signals arrive in the order they were sent, so once the command change
  // has called back, the earlier window-manager and other-channel changes
  // have been seen too.
  set_text("/xfwm4/custom/<Super>j", "close_window_key");
  ASSERT_TRUE(
      other_channel.set_xfconf_property("/commands/custom/<Super>j", g_variant_new_string("x")));
  set_text("/commands/custom/<Super>j", packaged);
  ASSERT_TRUE(test::iterate_until([&] { return calls >= 1; }));
  // Exactly one call: a callback for either of the two earlier changes would have raised the
  // count.
  EXPECT_EQ(calls, 1);

  ASSERT_TRUE(client.reset_xfconf_property("/commands/custom/<Super>j", true));
  ASSERT_TRUE(test::iterate_until([&] { return calls >= 2; }));
  EXPECT_EQ(calls, 2);

  int later = 0;
  // The second subscription shows when the last change has been delivered. Without it, an
  // unchanged `calls` could merely mean that the signal had not arrived yet.
  Subscription second = shortcuts.watch([&] { ++later; });
  watch.unsubscribe();
  set_text("/commands/custom/<Super>k", packaged);
  ASSERT_TRUE(test::iterate_until([&] { return later >= 1; }));
  EXPECT_EQ(calls, 2);
}

TEST(XfconfHelpers, ExecWordsCompareCommandLinesWithEntries) {
  using Words = std::optional<std::vector<std::string>>;
  const struct {
    const char* line;
    // No value means that the line names no program: it is blank, has an unclosed quote, or its
    // first word ends in a slash and leaves no file name. A word made of a percent sign and one
    // character is dropped, `%%` included, while a lone "%" and "%ab" stay.
    Words words;
  } cases[] = {
      {"/usr/bin/foo %U", Words({"foo"})},
      {"foo 'a b' --x %f %%", Words({"foo", "a b", "--x"})},
      {"foo % %ab", Words({"foo", "%", "%ab"})},
      {"\"/opt/my app/run\" -v", Words({"run", "-v"})},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"'unbalanced", std::nullopt},
      {"/", std::nullopt},
      {"dir/ x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(exec_words(c.line), c.words);
  }
}

TEST(XfconfHelpers, WindowActionLabels) {
  const struct {
    const char* action;
    // The ending "_key" is cut off and the remaining underscores become spaces. "key" has no
    // underscore and stays whole, while "_key" leaves nothing.
    const char* label;
  } cases[] = {
      {"close_window_key", "close window"},
      {"workspace_1_key", "workspace 1"},
      {"show_desktop", "show desktop"},
      {"key", "key"},
      {"_key", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(xfwm_action_label(c.action), c.label);
  }
}

TEST(XfconfHelpers, ApplicationDirectoriesFollowGlibsDataDirectories) {
  test::ScopedEnv user("XDG_DATA_HOME", "/tmp/user-data");
  test::ScopedEnv system("XDG_DATA_DIRS", "/tmp/one:/tmp/two");
  // GLib reads its directories once per process; compare with what it says.
  std::vector<std::filesystem::path> expected{std::filesystem::path(g_get_user_data_dir()) /
                                              "applications"};
  // The list from GLib ends with a null pointer. Order counts in the comparison: the user's
  // directory first, then the system ones as GLib lists them.
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    expected.push_back(std::filesystem::path(*dir) / "applications");
  EXPECT_EQ(xfce_application_dirs(), expected);
}

// The service cannot be reached: a bus that cannot activate it, or a bus
// that has gone away under an open client.
TEST(XfceShortcutsGone, EveryOperationSaysWhichCallFailed) {
  test::PrivateContext context;
  const struct {
    const char* name;
    bool stop_bus;
  } situations[] = {{"no service on the bus", false}, {"the bus went away", true}};
  for (const auto& situation : situations) {
    SCOPED_TRACE(situation.name);
    // An empty list of services gives a bus that cannot start xfconfd; otherwise the service is
    // available until the bus is stopped below.
    test::PrivateBus bus{situation.stop_bus ? std::vector<std::string>{"org.xfce.Xfconf"}
                                            : std::vector<std::string>{}};
    XfconfClient client(std::string(xfce_shortcuts_channel), retain(bus.connection()));
    XfceShortcuts shortcuts(client, {});
    if (situation.stop_bus) {
      // A successful read first proves that the client worked, so the later failures come from the
      // stopped bus. The property is not set, which is not an error.
      ASSERT_TRUE(client.get_xfconf_property("/commands/custom/override"));
      bus.stop();
    }
    const std::string unreachable = "the desktop's shortcuts cannot be reached: ";
    // A failed write is reported as refused even when the service is gone; only failed reads say
    // that the shortcuts cannot be reached.
    const std::string refused = "the desktop refused the change: ";
    const struct {
      const char* operation;
      // The operations run while this table is being built. One that unexpectedly succeeds leaves
      // "" or "success" here, and neither begins with the expected text.
      std::string message;
      // Names the D-Bus call that each operation makes first: bind and conflicts start by reading
      // the override flag with GetProperty, the lookups and unbind by listing with
      // GetAllProperties.
      std::string starts;
    } cases[] = {
        {"current_shortcut",
         shortcuts.current_shortcut() ? "" : shortcuts.current_shortcut().error().message(),
         unreachable + "GetAllProperties: "},
        {"bound_command",
         shortcuts.bound_command() ? "" : shortcuts.bound_command().error().message(),
         unreachable + "GetAllProperties: "},
        {"unbind", message_of(shortcuts.unbind()), unreachable + "GetAllProperties: "},
        {"bind", message_of(shortcuts.bind("<Super>j", dictation)), unreachable + "GetProperty: "},
        {"conflicts",
         shortcuts.conflicts("<Super>j") ? "" : shortcuts.conflicts("<Super>j").error().message(),
         unreachable + "GetProperty: "},
        {"release", message_of(shortcuts.release({"x", false, "/commands/custom/<Super>j"})),
         refused + "ResetProperty /commands/custom/<Super>j: "},
        {"set", message_of(client.set_xfconf_property("/a", g_variant_new_int32(1))),
         refused + "SetProperty /a: "},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.operation);
      EXPECT_TRUE(c.message.starts_with(c.starts)) << c.message;
      EXPECT_GT(c.message.size(), c.starts.size()) << "the call's own message is missing";
    }
  }
}

} // namespace
} // namespace vesk
