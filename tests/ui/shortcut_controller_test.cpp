// The shortcut controller over a scripted port and the scripted daemon on the
// harness bus: what each status shows, following the daemon, the command
// repair (also on GNOME's real port over keyfile settings), the default
// binding, and the manual binding without a port or a bus.
#include "child_process.hpp"
#include "no_bus_child.hpp"
#include "shortcut_fixture.hpp"

#include "../platform/gnome/gnome_fixtures.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/gnome/media_keys_schema.hpp"
#include "platform/gnome/settings_access.hpp"
#include "platform/toggle_command.hpp"
#include "platform/xfce/xfce_shortcuts.hpp"

#include <gmock/gmock.h>

#include <fmt/format.h>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string dbus_command(dbus_toggle_command);
const std::string packaged_command(packaged_toggle_command);
// The sentence; the command stands apart from it.
const std::string manual_text = "This desktop cannot set up the shortcut. Bind this command to a "
                                "key in its settings:";

std::string subtitle_of(AdwActionRow* row) {
  const char* subtitle = adw_action_row_get_subtitle(row);
  return subtitle ? subtitle : "";
}

class ShortcutControllerTest : public UiTest {};

enum class Daemon { Away, Running, RunningWithShortcut };

struct StatusCase {
  const char* name;
  bool port;
  std::optional<std::string> binding;
  bool current_fails;
  Daemon daemon;
  ShortcutStatus status;
  std::string subtitle;
  std::string description;
  const char* compact_label;
  const char* label;
  bool visible;
  bool sensitive;
  bool suggested;          // the wizard's button
  const char* keys;        // the row's key caps
  const char* wizard_keys; // the step's, without "compact"
};

TEST_F(ShortcutControllerTest, EachStatusShowsItsTextsButtonAndKeys) {
  const std::string not_running_description =
      "Vesk is not running yet. The shortcut can be set up once it starts.";
  const std::string not_set_up_description = "Set up a keyboard shortcut to trigger Dictation.";
  const std::string bound_description =
      "You can trigger Dictation anytime by using the keyboard shortcut:";
  const StatusCase cases[] = {
      {"no port, no daemon", false, std::nullopt, false, Daemon::Away,
       ShortcutStatus::unsupported(), manual_text, manual_text, "Set up", "Set up shortcut", false,
       false, false, "", ""},
      // The command to bind by hand is the D-Bus form even when the daemon
      // offers the packaged one; the hidden button follows the daemon.
      {"no port, daemon with Shortcut", false, std::nullopt, false, Daemon::RunningWithShortcut,
       ShortcutStatus::unsupported(), manual_text, manual_text, "Set up", "Set up shortcut", false,
       true, false, "", ""},
      {"bound, no daemon", true, "<Super>j", false, Daemon::Away,
       ShortcutStatus::daemon_not_running(), "Vesk is not running", not_running_description,
       "Set up", "Set up shortcut", true, false, false, "", ""},
      {"nothing bound", true, std::nullopt, false, Daemon::Running, ShortcutStatus::not_set_up(),
       "Not set up", not_set_up_description, "Set up", "Set up shortcut", true, true, true, "", ""},
      {"a blank binding", true, " \t", false, Daemon::Running, ShortcutStatus::not_set_up(),
       "Not set up", not_set_up_description, "Set up", "Set up shortcut", true, true, true, "", ""},
      {"an unreadable binding", true, "<Super>j", true, Daemon::Running,
       ShortcutStatus::not_set_up(), "Not set up", not_set_up_description, "Set up",
       "Set up shortcut", true, true, true, "", ""},
      {"bound", true, "<Control><Alt>d", false, Daemon::RunningWithShortcut,
       ShortcutStatus::bound("<Control><Alt>d"), "", bound_description, "Change", "Change shortcut",
       true, true, false, "Ctrl + Alt + D", "[Ctrl] + [Alt] + [D]"},
      {"bound to a text that does not parse", true, "Hyper j", false, Daemon::Running,
       ShortcutStatus::bound("Hyper j"), "", bound_description, "Change", "Change shortcut", true,
       true, false, "[Hyper j]", "[Hyper j]"},
  };
  ScriptedDaemon daemon;
  Daemon daemon_state = Daemon::Away;
  for (const StatusCase& c : cases) {
    if (c.daemon != daemon_state) {
      if (daemon_state == Daemon::RunningWithShortcut)
        daemon.drop_shortcut();
      if (daemon_state == Daemon::Away)
        daemon.own();
      if (c.daemon == Daemon::Away)
        daemon.release();
      if (c.daemon == Daemon::RunningWithShortcut)
        daemon.add_shortcut();
      daemon_state = c.daemon;
    }
    for (const bool compact : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, compact ? "row" : "wizard"));
      auto port = std::make_shared<FakeDesktopShortcuts>();
      port->accelerator = c.binding;
      port->command = dbus_command;
      if (c.daemon == Daemon::RunningWithShortcut)
        port->command = packaged_command;
      if (c.current_fails)
        port->current_error = ActivationError::unreachable("scripted");
      const ShortcutWindow w = make_shortcut_window(!compact);
      auto controller = start_controller(w, c.port ? port : nullptr, compact);
      ASSERT_TRUE(wait_for_proxy(*controller));
      ASSERT_TRUE(wait_for_status(*controller, c.status));

      GtkWidget* button = GTK_WIDGET(w.button);
      EXPECT_STREQ(gtk_button_get_label(w.button), compact ? c.compact_label : c.label);
      EXPECT_EQ(gtk_widget_get_visible(button), c.visible);
      EXPECT_EQ(gtk_widget_get_sensitive(button), c.sensitive);
      EXPECT_EQ(gtk_widget_has_css_class(button, "suggested-action"), !compact && c.suggested);
      EXPECT_EQ(format_shortcut_subtitle(controller->status()), c.subtitle);
      EXPECT_EQ(format_shortcut_description(controller->status()), c.description);
      const bool bound = c.status.kind == ShortcutStatus::Kind::Bound;
      EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(w.keys)), bound);
      EXPECT_EQ(key_cap_reading(w.keys), compact ? c.keys : c.wizard_keys);
      if (compact) {
        EXPECT_EQ(subtitle_of(w.row), c.subtitle);
        // The command to bind by hand, whole in a row of its own.
        const bool unsupported = c.status.kind == ShortcutStatus::Kind::Unsupported;
        EXPECT_EQ(gtk_widget_get_visible(w.command_row), unsupported);
        EXPECT_STREQ(command_box_get_command(w.command), unsupported ? dbus_command.c_str() : "");
      } else {
        // The step's subtitle is not the controller's to write.
        EXPECT_EQ(subtitle_of(w.row), "");
      }
      const std::string description =
          bound ? "Press a keyboard shortcut for dictation. Current shortcut: " +
                      join_key_labels(c.status.accelerator) + "."
                : "Press a keyboard shortcut for dictation.";
      EXPECT_TRUE(has_description(button, description.c_str()));
      // The prompt, which is no Tab stop, leads the description of Cancel,
      // where the focus waits in the capture.
      EXPECT_TRUE(has_description(GTK_WIDGET(w.cancel),
                                  bound ? "Press the new shortcut… Keep the shortcut as it was."
                                        : "Press a shortcut… Keep the shortcut as it was."));
      EXPECT_STREQ(gtk_stack_get_visible_child_name(w.stack), "idle");
      EXPECT_STREQ(gtk_label_get_text(w.field),
                   bound ? "Press the new shortcut…" : "Press a shortcut…");
      // Showing a status writes nothing.
      EXPECT_EQ(port->count("bind"), 0);
      gtk_window_destroy(w.window);
    }
  }
}

TEST_F(ShortcutControllerTest, KeyCapsFollowTheToolkitsLabels) {
  const struct {
    const char* accelerator;
    std::optional<std::vector<std::string>> labels;
    const char* joined;
  } cases[] = {
      {"<Control><Alt>d", std::vector<std::string>{"Ctrl", "Alt", "D"}, "Ctrl + Alt + D"},
      {"<Super>j", std::vector<std::string>{"Super", "J"}, "Super + J"},
      {"F8", std::vector<std::string>{"F8"}, "F8"},
      {"<Shift>F5", std::vector<std::string>{"Shift", "F5"}, "Shift + F5"},
      // The key's own label is "+": the split leaves it whole.
      {"<Control>plus", std::vector<std::string>{"Ctrl", "+"}, "Ctrl + +"},
      {"<Super>", std::nullopt, "<Super>"},
      {"not a chord", std::nullopt, "not a chord"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    EXPECT_EQ(key_cap_labels(c.accelerator), c.labels);
    EXPECT_EQ(join_key_labels(c.accelerator), c.joined);
  }

  // Compact caps carry both classes; the wizard's only "keycap"; text
  // without caps is one label, dimmed in the row.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  g_object_ref_sink(box);
  append_keycaps(GTK_BOX(box), "<Super>j", false);
  GtkWidget* first = gtk_widget_get_first_child(box);
  EXPECT_TRUE(gtk_widget_has_css_class(first, "keycap"));
  EXPECT_FALSE(gtk_widget_has_css_class(first, "compact"));
  EXPECT_THAT(label_texts(box), ElementsAre("Super", "+", "J"));
  append_keycaps(GTK_BOX(box), "junk<", true);
  GtkWidget* last = gtk_widget_get_last_child(box);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(last)), "junk<");
  EXPECT_TRUE(gtk_widget_has_css_class(last, "dim-label"));
  EXPECT_FALSE(gtk_widget_has_css_class(last, "keycap"));
  g_object_unref(box);
}

TEST_F(ShortcutControllerTest, TheDaemonLeavingAndComingBackIsFollowed) {
  ScriptedDaemon daemon;
  auto port = std::make_shared<FakeDesktopShortcuts>();
  port->accelerator = "<Super>j";
  port->command = dbus_command;
  const ShortcutWindow w = make_shortcut_window(false);
  auto controller = start_controller(w, port, true);
  ASSERT_TRUE(wait_for_proxy(*controller));
  EXPECT_EQ(controller->daemon_name_owner().kind, DaemonNameOwner::Kind::Unowned);
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(w.button)));

  daemon.own();
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::bound("<Super>j")));
  const DaemonNameOwner owner = controller->daemon_name_owner();
  EXPECT_EQ(owner.kind, DaemonNameOwner::Kind::Owner);
  EXPECT_THAT(owner.owner, ::testing::StartsWith(":"));
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(w.button)));

  daemon.release();
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::daemon_not_running()));
  EXPECT_EQ(subtitle_of(w.row), "Vesk is not running");
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(w.button)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w.keys)));

  daemon.own();
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::bound("<Super>j")));
  EXPECT_EQ(key_cap_reading(w.keys), "Super + J");
  // The D-Bus form matches a daemon without "Shortcut": nothing to repair.
  EXPECT_EQ(port->count("bind"), 0);
}

TEST_F(ShortcutControllerTest, ADesktopChangeIsShownAndTheChangedHandlerRunsAfterEachRender) {
  ScriptedDaemon daemon;
  daemon.own();
  auto port = std::make_shared<FakeDesktopShortcuts>();
  port->command = dbus_command;
  const ShortcutWindow w = make_shortcut_window(true);
  auto controller = start_controller(w, port, false);
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::not_set_up()));
  EXPECT_EQ(port->watchers(), 1);

  std::vector<std::string> seen;
  controller->set_shortcut_changed_handler([&] {
    // Runs after the widgets show the status.
    seen.push_back(gtk_button_get_label(w.button));
  });
  port->accelerator = "<Super>k";
  port->notify();
  EXPECT_EQ(controller->status(), ShortcutStatus::bound("<Super>k"));
  EXPECT_THAT(seen, ElementsAre("Change shortcut"));

  int replaced = 0;
  controller->set_shortcut_changed_handler([&] { ++replaced; });
  port->accelerator.reset();
  port->notify();
  EXPECT_EQ(controller->status(), ShortcutStatus::not_set_up());
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(replaced, 1);
  controller->set_shortcut_changed_handler(nullptr);
  port->notify();
  EXPECT_EQ(replaced, 1);

  // The watch ends with the controller: the window holds its last reference
  // through the main button.
  controller.reset();
  gtk_window_destroy(w.window);
  settle();
  EXPECT_EQ(port->watchers(), 0);
}

TEST_F(ShortcutControllerTest, TheBoundCommandFollowsTheDaemonsShortcutProperty) {
  ScriptedDaemon daemon;
  daemon.own();
  auto port = std::make_shared<FakeDesktopShortcuts>();
  port->accelerator = "<Control><Alt>d";
  port->command = dbus_command;
  const ShortcutWindow w = make_shortcut_window(false);
  auto controller = start_controller(w, port, true);
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::bound("<Control><Alt>d")));
  EXPECT_EQ(port->count("bind"), 0);

  daemon.add_shortcut();
  ASSERT_TRUE(iterate_until([&] { return port->count("bind") > 0; }));
  settle();
  EXPECT_EQ(port->count("bind"), 1);
  EXPECT_EQ(port->command, packaged_command);
  EXPECT_EQ(port->accelerator, "<Control><Alt>d");

  daemon.drop_shortcut();
  ASSERT_TRUE(iterate_until([&] { return port->count("bind") > 1; }));
  settle();
  EXPECT_EQ(port->count("bind"), 2);
  EXPECT_EQ(port->command, dbus_command);
  EXPECT_EQ(controller->status(), ShortcutStatus::bound("<Control><Alt>d"));
}

TEST_F(ShortcutControllerTest, ARepairThatDoesNotTakeIsNotRepeatedUntilSomethingChanges) {
  ScriptedDaemon daemon;
  daemon.own();
  auto port = std::make_shared<FakeDesktopShortcuts>();
  port->accelerator = "<Control><Alt>d";
  port->command = "some-other-program";
  port->command_sticks = false;
  const ShortcutWindow w = make_shortcut_window(false);
  auto controller = start_controller(w, port, true);
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::bound("<Control><Alt>d")));
  EXPECT_EQ(port->count("bind"), 1);

  // A desktop that reports its change after the write (XFCE, KDE): each
  // notice refreshes, and none of them writes again.
  for (int i = 0; i < 3; ++i)
    port->notify();
  controller->refresh_shortcut_state();
  EXPECT_EQ(port->count("bind"), 1);

  // A reading of the command that fails is no success either.
  port->command_error = ActivationError::unreachable("scripted");
  port->notify();
  EXPECT_EQ(port->count("bind"), 1);
  port->command_error.reset();

  // Another accelerator, or another expected command, is tried once more.
  port->accelerator = "<Super>k";
  port->notify();
  port->notify();
  EXPECT_EQ(port->count("bind"), 2);
  daemon.add_shortcut();
  ASSERT_TRUE(iterate_until([&] { return port->count("bind") > 2; }));
  settle();
  EXPECT_EQ(port->count("bind"), 3);

  // Once the command reads back right, a later wrong one is repaired again.
  port->command = packaged_command;
  port->notify();
  port->command = "edited-by-hand";
  port->notify();
  EXPECT_EQ(port->count("bind"), 4);
}

TEST_F(ShortcutControllerTest, ARefreshInsideTheControllersOwnBindNeitherRepairsNorBinds) {
  ScriptedDaemon daemon;
  daemon.own();
  auto port = std::make_shared<FakeDesktopShortcuts>();
  port->accelerator = "<Control><Alt>d";
  port->command = "some-other-program";
  // As GSettings does: the change notices run inside the write, one of them
  // while the new accelerator is stored and the command is not yet.
  port->notify_inside_bind = true;
  const ShortcutWindow w = make_shortcut_window(false);
  auto controller = start_controller(w, port, true);
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::bound("<Control><Alt>d")));
  EXPECT_EQ(port->count("bind"), 1);
  EXPECT_EQ(port->command, dbus_command);

  // A captured chord is written once: the notice that shows it bound with
  // the old command comes from inside its own write.
  port->command = "some-other-program";
  g_signal_emit_by_name(w.button, "clicked");
  ASSERT_TRUE(controller->capturing());
  EXPECT_TRUE(controller->handle_captured_shortcut(GDK_KEY_F8, GdkModifierType{}));
  EXPECT_EQ(port->count("bind"), 2);
  EXPECT_EQ(port->accelerator, "F8");
  EXPECT_EQ(port->command, dbus_command);
  EXPECT_EQ(controller->status(), ShortcutStatus::bound("F8"));
}

// The repair against GNOME's own port on keyfile settings, which emit
// "changed" from inside every write: the binding's name is written first, so
// a refresh from there still sees the old command.
class GnomeRepairTest : public ShortcutControllerTest {
protected:
  static void SetUpTestSuite() { schemas_ = new SchemaFixture(gnome_schema_files); }
  static void TearDownTestSuite() {
    delete schemas_;
    schemas_ = nullptr;
  }

  // Keyfile text with the own binding listed, bound to `binding` running
  // `command`.
  static std::string bound_keyfile(const std::string& binding, const std::string& command) {
    return fmt::format("[org/gnome/settings-daemon/plugins/media-keys]\n"
                       "custom-keybindings=['{0}']\n\n"
                       "[{1}]\n"
                       "name='Dictation'\ncommand='{2}'\nbinding='{3}'\n",
                       own_keybinding_path,
                       std::string_view(own_keybinding_path)
                           .substr(1, std::string_view(own_keybinding_path).size() - 2),
                       command, binding);
  }

  static SchemaFixture* schemas_;
};

SchemaFixture* GnomeRepairTest::schemas_ = nullptr;

// Counts the binds that reach the real port.
class CountingShortcuts final : public DesktopShortcuts {
public:
  explicit CountingShortcuts(std::unique_ptr<DesktopShortcuts> inner) : inner_(std::move(inner)) {}
  int binds = 0;

  vesk::expected<std::optional<std::string>, ActivationError> current_shortcut() override {
    return inner_->current_shortcut();
  }
  vesk::expected<std::optional<std::string>, ActivationError> bound_command() override {
    return inner_->bound_command();
  }
  vesk::expected<void, ActivationError> bind(const std::string& accelerator,
                                             const ShortcutEntry& entry) override {
    ++binds;
    return inner_->bind(accelerator, entry);
  }
  vesk::expected<void, ActivationError> unbind() override { return inner_->unbind(); }
  vesk::expected<std::vector<Conflict>, ActivationError>
  conflicts(const std::string& accelerator) override {
    return inner_->conflicts(accelerator);
  }
  vesk::expected<void, ActivationError> release(const Conflict& conflict) override {
    return inner_->release(conflict);
  }
  Subscription watch(std::function<void()> changed) override {
    return inner_->watch(std::move(changed));
  }

private:
  std::unique_ptr<DesktopShortcuts> inner_;
};

TEST_F(GnomeRepairTest, TheRepairCompletesWithOneBind) {
  KeyfileSettings settings({}, bound_keyfile("<Control><Alt>d", "some-other-program"));
  auto port = std::make_shared<CountingShortcuts>(
      open_media_keys_settings(schemas_->source(), settings.backend()));
  Ref<GSettings> own =
      settings.open(schemas_->source(), custom_keybinding::schema_id, own_keybinding_path);
  ScriptedDaemon daemon;
  daemon.own();
  const ShortcutWindow w = make_shortcut_window(false);
  auto controller = start_controller(w, port, true);
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::bound("<Control><Alt>d")));
  settle();
  EXPECT_EQ(port->binds, 1);
  EXPECT_EQ(get_string(own, custom_keybinding::command), dbus_command);

  daemon.add_shortcut();
  ASSERT_TRUE(iterate_until([&] { return port->binds > 1; }));
  settle();
  EXPECT_EQ(port->binds, 2);
  EXPECT_EQ(get_string(own, custom_keybinding::command), packaged_command);
  EXPECT_EQ(get_string(own, custom_keybinding::binding), "<Control><Alt>d");
}

TEST_F(GnomeRepairTest, ALockedCommandIsTriedOnceUntilSomethingChanges) {
  const std::string command_key = std::string(own_keybinding_path) + custom_keybinding::command;
  KeyfileSettings settings({command_key}, bound_keyfile("<Control><Alt>d", "some-other-program"));
  auto port = std::make_shared<CountingShortcuts>(
      open_media_keys_settings(schemas_->source(), settings.backend()));
  Ref<GSettings> own =
      settings.open(schemas_->source(), custom_keybinding::schema_id, own_keybinding_path);
  Ref<GSettings> media_keys = settings.open(schemas_->source(), media_keys::schema_id);
  ScriptedDaemon daemon;
  daemon.own();
  const ShortcutWindow w = make_shortcut_window(false);
  auto controller = start_controller(w, port, true);
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::bound("<Control><Alt>d")));
  settle();
  EXPECT_EQ(port->binds, 1);
  EXPECT_EQ(get_string(own, custom_keybinding::command), "some-other-program");

  // Later changes of the desktop's settings refresh without writing again.
  set_list(media_keys, "screensaver", {"<Super>Escape"});
  controller->refresh_shortcut_state();
  settle();
  EXPECT_EQ(port->binds, 1);

  // A new expected command is one new attempt.
  daemon.add_shortcut();
  ASSERT_TRUE(iterate_until([&] { return port->binds > 1; }));
  settle();
  EXPECT_EQ(port->binds, 2);
  // Nothing was shown for the failed repairs.
  EXPECT_THAT(toast_titles(w.overlay), ::testing::IsEmpty());
}

// The program's own GNOME port, on GSettings' default backend (the
// program's keyfile backend under the harness), while the user deletes the
// settings keyfile with the window open: the key captured next is written to
// a file that starts from nothing. Another program's key, which the backend
// read before, does not come back.
TEST_F(GnomeRepairTest, AKeyCapturedAfterTheKeyfileWasDeletedIsWrittenAlone) {
  const std::filesystem::path keyfile =
      std::filesystem::path(g_get_user_config_dir()) / "glib-2.0" / "settings" / "keyfile";
  Ref<GSettings> other = open_settings(
      lookup_schema(schemas_->source(), "org.gnome.desktop.wm.keybindings"), nullptr, std::nullopt);
  ASSERT_TRUE(other);
  set_list(other, "switch-to-workspace-1", {"<Super>Home"});
  g_settings_sync();
  ASSERT_TRUE(keyfile_values(read_file(keyfile))
                  .contains("org/gnome/desktop/wm/keybindings/switch-to-workspace-1"));
  auto port = std::shared_ptr<DesktopShortcuts>(open_media_keys_settings(schemas_->source()));
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->unbind().has_value());
  ScriptedDaemon daemon;
  daemon.own();
  const ShortcutWindow w = make_shortcut_window(false);
  auto controller = start_controller(w, port, true);
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::not_set_up()));

  std::filesystem::remove(keyfile);
  g_signal_emit_by_name(w.button, "clicked");
  ASSERT_TRUE(controller->capturing());
  EXPECT_TRUE(controller->handle_captured_shortcut(GDK_KEY_F8, GdkModifierType{}));
  settle();
  EXPECT_EQ(controller->status(), ShortcutStatus::bound("F8"));
  const std::string own_group =
      std::string(own_keybinding_path).substr(1, std::string(own_keybinding_path).size() - 2);
  EXPECT_EQ(keyfile_values(read_file(keyfile)),
            (std::map<std::string, std::string>{
                {"org/gnome/settings-daemon/plugins/media-keys/custom-keybindings",
                 fmt::format("['{}']", own_keybinding_path)},
                {own_group + "/name", "'Dictation'"},
                {own_group + "/command", "'" + dbus_command + "'"},
                {own_group + "/binding", "'F8'"}}));
  std::filesystem::remove(keyfile);
}

struct DefaultCase {
  const char* name;
  std::vector<Conflict> conflicts;
  bool bind_fails;
  std::optional<std::string> bound;
  std::vector<std::string> toasts;
  std::string report; // the details the toast's Details open, when it has one
};

TEST_F(ShortcutControllerTest, AnArmedDefaultIsBoundOnceTheDaemonRuns) {
  const DefaultCase cases[] = {
      {"free", {}, false, "<Super>j", {}},
      {"held by another binding",
       {Conflict{"Open the terminal", false, "x"}},
       false,
       std::nullopt,
       {}},
      {"refused by the desktop",
       {},
       true,
       std::nullopt,
       {"Could not set up the shortcut"},
       "Message: the desktop refused the change: scripted"},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDaemon daemon;
    auto port = std::make_shared<FakeDesktopShortcuts>();
    port->conflict_table["<Super>j"] = c.conflicts;
    if (c.bind_fails)
      port->bind_error = ActivationError::refused("scripted");
    const ShortcutWindow w = make_shortcut_window(true);
    auto controller = start_controller(w, port, false);
    ASSERT_TRUE(wait_for_proxy(*controller));

    // Armed while the daemon is away: it waits.
    controller->arm_default_shortcut();
    EXPECT_TRUE(controller->default_pending());
    EXPECT_EQ(port->count("bind"), 0);

    daemon.own();
    ASSERT_TRUE(iterate_until([&] { return !controller->default_pending(); }));
    settle();
    EXPECT_EQ(port->accelerator, c.bound);
    EXPECT_EQ(port->count("bind"), c.conflicts.empty() ? 1 : 0);
    if (c.bound) {
      EXPECT_EQ(port->command, dbus_command);
      EXPECT_EQ(controller->status(), ShortcutStatus::bound("<Super>j"));
    } else {
      EXPECT_EQ(controller->status(), ShortcutStatus::not_set_up());
    }
    EXPECT_EQ(toast_titles(w.overlay), c.toasts);
    if (!c.toasts.empty())
      EXPECT_EQ(open_toast_report(GTK_WIDGET(w.window)), c.report);

    // The flag is spent: a later refresh binds nothing.
    port->bind_error.reset();
    port->conflict_table.clear();
    controller->refresh_shortcut_state();
    EXPECT_EQ(port->count("bind"), c.conflicts.empty() ? 1 : 0);
    gtk_window_destroy(w.window);
  }
}

// XFCE's real xfconfd on a bus of the test's own, before xfsettingsd has
// made the user's command shortcuts editable: the armed default cannot be
// bound, and the toast's report says so and why.
TEST_F(ShortcutControllerTest, OnXfceADefaultTheDesktopCannotTakeOpensAReportSayingWhy) {
  PrivateBus xfconf_bus({"org.xfce.Xfconf"});
  auto xfce = std::make_shared<XfceShortcuts>(
      XfconfClient(std::string(xfce_shortcuts_channel), retain(xfconf_bus.connection())),
      std::vector<std::filesystem::path>{});
  ScriptedDaemon daemon;
  const ShortcutWindow w = make_shortcut_window(true);
  auto controller = start_controller(w, xfce, false);
  ASSERT_TRUE(wait_for_proxy(*controller));
  controller->arm_default_shortcut();
  daemon.own();
  ASSERT_TRUE(iterate_until([&] { return !controller->default_pending(); }));
  settle();
  EXPECT_EQ(controller->status(), ShortcutStatus::not_set_up());
  EXPECT_EQ(toast_titles(w.overlay), std::vector<std::string>{"Could not set up the shortcut"});
  EXPECT_EQ(open_report_dialog(GTK_WIDGET(w.window)),
            (OpenedReport{"Could not set up the shortcut",
                          "The desktop did not bind Super + J to dictation.",
                          "Message: the desktop's shortcuts cannot be reached: xfsettingsd has "
                          "not set up the keyboard shortcuts yet"}));
  gtk_window_destroy(w.window);
}

TEST_F(ShortcutControllerTest, AnArmedDefaultGivesWayToAnExistingBindingOrNoPort) {
  ScriptedDaemon daemon(true);
  daemon.own();
  auto port = std::make_shared<FakeDesktopShortcuts>();
  port->accelerator = "<Super>k";
  port->command = packaged_command;
  const ShortcutWindow w = make_shortcut_window(true);
  auto controller = start_controller(w, port, false);
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::bound("<Super>k")));
  controller->arm_default_shortcut();
  EXPECT_FALSE(controller->default_pending());
  EXPECT_EQ(port->count("bind"), 0);

  const ShortcutWindow other = make_shortcut_window(true);
  auto unsupported = start_controller(other, nullptr, false);
  ASSERT_TRUE(wait_for_proxy(*unsupported));
  unsupported->arm_default_shortcut();
  EXPECT_FALSE(unsupported->default_pending());
}

// A controller that watches no daemon sees none, though one owns the
// daemon's name: it shows what a session without a bus shows, and its armed
// default binds nothing.
TEST_F(ShortcutControllerTest, WatchingNoDaemonNeverFindsOneRunning) {
  ScriptedDaemon daemon;
  daemon.own();
  auto port = std::make_shared<FakeDesktopShortcuts>();
  const ShortcutWindow w = make_shortcut_window(true);
  ASSERT_TRUE(present_and_wait(w.window));
  auto controller = new_shortcut_controller_for_port(port, w.keys, w.button, w.overlay, false,
                                                     w.capture_widgets(), {}, DaemonWatch::None);
  controller->arm_default_shortcut();
  settle();
  EXPECT_EQ(controller->status(), ShortcutStatus::daemon_not_running());
  EXPECT_EQ(controller->daemon_name_owner().kind, DaemonNameOwner::Kind::NoProxy);
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(w.button)));
  EXPECT_EQ(port->count("bind"), 0);
  gtk_window_destroy(w.window);
}

// Run in a child process whose session bus cannot be reached: the shared
// bus connection of this process would otherwise be used.
TEST_F(ShortcutControllerTest, WithoutAPortOrABusTheRowShowsTheCommandToBindByHand) {
  if (!in_no_bus_child()) {
    expect_test_passes_without_a_bus();
    return;
  }
  const ShortcutWindow w = make_shortcut_window(false);
  auto controller = start_controller(w, nullptr, true);
  ASSERT_TRUE(wait_for_status(*controller, ShortcutStatus::unsupported()));
  EXPECT_EQ(controller->daemon_name_owner().kind, DaemonNameOwner::Kind::NoProxy);
  EXPECT_EQ(subtitle_of(w.row), manual_text);
  EXPECT_TRUE(gtk_widget_get_visible(w.command_row));
  EXPECT_EQ(command_box_get_command(w.command), dbus_command);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w.button)));
}

} // namespace
} // namespace vesk::test
