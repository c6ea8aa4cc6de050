// Capturing a chord that a real GNOME Shell 43 holds under another name of
// its key (its own "<Super>Above_Tab" for the key above Tab, a digit for its
// shifted symbol, the keypad's 1 for its End, a dead key's third level) while
// gsd-media-keys grabs the dictation shortcut through it: the shell refuses
// the chord while it holds it, the row asks before taking it, keeps the old
// one on Cancel, and on Replace takes it from the window manager, whose
// shell then grants gsd-media-keys' grab.
#include "shortcut_fixture.hpp"

#include "../platform/gnome/gnome_shell_session.hpp"
#include "../platform/gnome/shell_grabs.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/platform.hpp"
#include "platform/toggle_command.hpp"
#include "ui/alert_dialog.hpp"
#include "ui/visible_dialog.hpp"

#include <gmock/gmock.h>

#include <algorithm>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* wm_keybindings = "org.gnome.desktop.wm.keybindings";
// The shell and gsd-media-keys answer within seconds on an idle machine,
// many times that on a loaded one.
constexpr auto shell_deadline = 120s;
const std::string old_chord = "<Super>j";

// The chords the window manager holds besides its stock ones, each on a key
// of the first three workspaces ("Switch to workspace 1" to 3), in the forms
// `gsettings` and most guides write.
constexpr const char* held_keypad = "<Super>KP_1";
constexpr const char* held_digit = "<Super><Shift>1";
constexpr const char* held_third_level = "<Control><Super>apostrophe";

// The session's keymap, the shell's and the display's: US international,
// whose key right of the semicolon's is a dead acute with the apostrophe on
// its third level.
constexpr const char* layout = "us";
constexpr const char* variant = "intl";
// An extension of the test's own that shows, switched on or off, that the
// shell has read the settings written before the switch.
constexpr const char* fence_uuid = "fence@shortcut-capture.vesk-tests";
// GNOME Shell's extension states.
constexpr double extension_disabled = 2;

// Gives the harness's display (this program's own) the session's keymap and
// waits until GDK has read it: the port reads chords on the display's
// keymap, as the program does in a session.
bool use_session_keymap() {
  const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
  const char* argv[] = {"setxkbmap", "-display", display.c_str(), layout,
                        "-variant",  variant,    nullptr};
  int status = 0;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, nullptr, nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr))
    return false;
  return iterate_until([] {
    const KeymapKeys keymap = display_keymap_keys();
    return std::any_of(keymap.keys.begin(), keymap.keys.end(), [](const KeymapKey& key) {
      return !key.levels.empty() && key.levels[0] == GDK_KEY_dead_acute;
    });
  });
}

// gsd-media-keys held while it lives, also when a test stops on a failure.
class MediaKeysHeld {
public:
  explicit MediaKeysHeld(const GnomeShellSession& session) : session_(session) {
    session_.hold_media_keys(true);
  }
  ~MediaKeysHeld() { session_.hold_media_keys(false); }
  MediaKeysHeld(const MediaKeysHeld&) = delete;
  MediaKeysHeld& operator=(const MediaKeysHeld&) = delete;

private:
  const GnomeShellSession& session_;
};

// The first key controller of the window that runs in the capture phase:
// capture's own.
Ref<GtkEventController> capture_keys(GtkWindow* window) {
  Ref<GListModel> controllers = adopt(gtk_widget_observe_controllers(GTK_WIDGET(window)));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto controller =
        adopt(static_cast<GtkEventController*>(g_list_model_get_item(controllers, i)));
    if (GTK_IS_EVENT_CONTROLLER_KEY(controller.get()) &&
        gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE)
      return controller;
  }
  return nullptr;
}

class ShortcutCaptureInGnomeSession : public UiTest {
protected:
  void SetUp() override {
    if (const std::optional<std::string> missing = GnomeShellSession::unavailable())
      GTEST_SKIP() << *missing;
    session_ = std::make_unique<GnomeShellSession>();
    // The dictation already has a chord of its own; the window manager's
    // keys are Debian's stock ones and the three held chords.
    write_file(session_->settings_keyfile(),
               "[org/gnome/desktop/input-sources]\n"
               "sources=[('xkb', '" +
                   std::string(layout) + "+" + variant +
                   "')]\n\n"
                   "[org/gnome/desktop/wm/keybindings]\n"
                   "switch-to-workspace-1=['" +
                   held_keypad + "']\nswitch-to-workspace-2=['" + held_digit +
                   "']\nswitch-to-workspace-3=['" + held_third_level +
                   "']\n\n"
                   "[org/gnome/settings-daemon/plugins/media-keys]\n"
                   "custom-keybindings=['" +
                   std::string(own_keybinding_path) +
                   "']\n\n"
                   "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk]\n"
                   "name='Dictation'\ncommand='" +
                   std::string(dbus_toggle_command) + "'\nbinding='" + old_chord + "'\n");
    ASSERT_TRUE(use_session_keymap()) << "the display did not take the session's keymap";
    // The fence marks its switch-on from an idle of the lowest priority:
    // the window manager applies a change of its keys from an idle of its
    // own, after the settings' signals, and a grab asked for meanwhile
    // would still find the key held.
    fence_mark_ = session_->settings_keyfile().parent_path().parent_path() / "fence-mark";
    ShellExtensionCopy fence;
    fence.enable_body = "imports.gi.GLib.idle_add(imports.gi.GLib.PRIORITY_LOW, () => {"
                        " imports.gi.GLib.file_set_contents('" +
                        fence_mark_.string() +
                        "', 'on'); return imports.gi.GLib.SOURCE_REMOVE; });";
    session_->install_extension(fence_uuid, fence);
    session_->start_shell();
    monitor_ = std::make_unique<ShellGrabMonitor>(session_->bus_address());
    session_->start_media_keys();
    ASSERT_TRUE(
        iterate_until([&] { return monitor_->answer(old_chord).value_or(0) != 0; }, shell_deadline))
        << "the shell never granted the dictation's old chord: "
        << testing::PrintToString(monitor_->answer(old_chord)) << " "
        << testing::PrintToString(monitor_->answer("<Super>l")) << "\n"
        << session_->log();
    places_ = session_->places();
    Ref<GSettingsSchema> wm_schema =
        adopt(g_settings_schema_source_lookup(places_.schema_source, wm_keybindings, FALSE));
    ASSERT_TRUE(wm_schema);
    wm_ = adopt(g_settings_new_full(wm_schema, places_.settings_backend, nullptr));
    Ref<GSettingsSchema> shell_schema =
        adopt(g_settings_schema_source_lookup(places_.schema_source, "org.gnome.shell", FALSE));
    ASSERT_TRUE(shell_schema);
    shell_ = adopt(g_settings_new_full(shell_schema, places_.settings_backend, nullptr));
    // Through the schema source, the settings and the keymap reader the
    // program itself would use on this display.
    port_ = open_media_keys_settings(places_.schema_source, places_.settings_backend,
                                     display_keymap_keys);
    ASSERT_TRUE(port_);
    daemon_ = std::make_unique<ScriptedDaemon>();
    daemon_->own();
    w_ = make_shortcut_window(false);
    controller_ = start_controller(w_, port_, true);
    ASSERT_TRUE(wait_for_status(*controller_, ShortcutStatus::bound(old_chord)));
  }
  void TearDown() override {
    if (w_.window)
      gtk_window_destroy(w_.window);
    controller_.reset();
    UiTest::TearDown();
  }

  // A key press as GTK hands it to the window: the keysym the keyboard gives
  // on this display and the modifiers held.
  void press(guint keyval, GdkModifierType modifiers) {
    Ref<GtkEventController> keys = capture_keys(w_.window);
    ASSERT_TRUE(keys) << "not capturing";
    gboolean handled = FALSE;
    g_signal_emit_by_name(keys.get(), "key-pressed", keyval, 0u, modifiers, &handled);
    settle();
    EXPECT_TRUE(handled);
  }
  // Super and the key above Tab.
  void press_super_above_tab() { press(GDK_KEY_grave, GDK_SUPER_MASK); }
  Ref<GtkWindow> replace_question() {
    Ref<GtkWindow> shown = window_visible_dialog(w_.window);
    if (shown && !VESK_IS_ALERT_DIALOG(shown.get()))
      return nullptr;
    return shown;
  }
  void answer(const Ref<GtkWindow>& question, const char* button) {
    g_signal_emit_by_name(find_button_labelled(GTK_WIDGET(question.get()), button), "clicked");
    settle();
  }
  // The shell's state of the fence extension; none before it knows it.
  std::optional<double> fence_state() {
    Ref<GVariant> reply = adopt_variant(g_dbus_connection_call_sync(
        session_->bus(), "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
        "GetExtensionInfo", g_variant_new("(s)", fence_uuid), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr));
    if (!reply)
      return std::nullopt;
    Ref<GVariant> info = adopt_variant(g_variant_get_child_value(reply, 0));
    double state = 0;
    if (!g_variant_lookup(info, "state", "d", &state))
      return std::nullopt;
    return state;
  }
  // Waits until the shell has read the settings written so far, through the
  // same settings the port writes with, and has applied them: the fence
  // extension, switched on after them, has marked its switch-on from its
  // idle.
  void wait_for_the_shell_to_read_settings() {
    if (fence_on_) {
      set_list(shell_, "enabled-extensions", {});
      ASSERT_TRUE(
          iterate_until([&] { return fence_state() == extension_disabled; }, shell_deadline))
          << "the shell's state of the fence stayed " << testing::PrintToString(fence_state());
    }
    std::filesystem::remove(fence_mark_);
    fence_on_ = true;
    set_list(shell_, "enabled-extensions", {fence_uuid});
    ASSERT_TRUE(iterate_until([&] { return std::filesystem::exists(fence_mark_); }, shell_deadline))
        << "the fence never marked its switch-on; its state is "
        << testing::PrintToString(fence_state());
  }

  std::unique_ptr<GnomeShellSession> session_;
  std::unique_ptr<ShellGrabMonitor> monitor_;
  GnomeShellPlaces places_;
  Ref<GSettings> wm_;
  Ref<GSettings> shell_;
  bool fence_on_ = false;
  std::filesystem::path fence_mark_;
  std::shared_ptr<DesktopShortcuts> port_;
  std::unique_ptr<ScriptedDaemon> daemon_;
  ShortcutWindow w_;
  std::shared_ptr<ShortcutController> controller_;
};

// Why the chord must not pass as free: bound as it stands, the shell
// refuses gsd-media-keys' grab of it and the key does nothing.
TEST_F(ShortcutCaptureInGnomeSession, TheShellRefusesSuperAboveTabWhileSwitchGroupHoldsIt) {
  ASSERT_EQ(get_list(wm_, "switch-group"),
            (std::vector<std::string>{"<Super>Above_Tab", "<Alt>Above_Tab"}));
  ASSERT_TRUE(
      port_->bind("<Super>grave", ShortcutEntry{"Dictation", std::string(dbus_toggle_command)})
          .has_value());
  EXPECT_TRUE(
      iterate_until([&] { return monitor_->answer("<Super>grave").has_value(); }, shell_deadline));
  EXPECT_EQ(monitor_->answer("<Super>grave"), 0u);
}

TEST_F(ShortcutCaptureInGnomeSession, AChordHeldAboveTabIsOfferedForReplaceAndCancelKeepsTheOld) {
  g_signal_emit_by_name(w_.button, "clicked");
  settle();
  press_super_above_tab();
  Ref<GtkWindow> question = replace_question();
  if (!question) {
    iterate_until([&] { return monitor_->answer("<Super>grave").has_value(); }, shell_deadline);
    FAIL() << "bound at once as "
           << port_->current_shortcut().value_or(std::nullopt).value_or("nothing")
           << "; the shell answered gsd-media-keys' grab with "
           << testing::PrintToString(monitor_->answer("<Super>grave"));
  }
  EXPECT_STREQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(question.get())),
               "Super + ` is already used for “Switch windows of an application”. Replacing it "
               "removes it from there.");

  answer(question, "Cancel");
  question.reset();
  settle();
  EXPECT_FALSE(replace_question());
  EXPECT_TRUE(controller_->capturing());
  EXPECT_EQ(port_->current_shortcut().value_or(std::nullopt), old_chord);
  EXPECT_EQ(get_list(wm_, "switch-group"),
            (std::vector<std::string>{"<Super>Above_Tab", "<Alt>Above_Tab"}));
  EXPECT_EQ(monitor_->answer("<Super>grave"), std::nullopt);

  // Replace takes the chord from the window manager. Whether the shell
  // then grants gsd-media-keys' grab is not checked: on keyfile settings
  // it depends on which of the two processes notices the file's change
  // first.
  press_super_above_tab();
  question = replace_question();
  ASSERT_TRUE(question);
  answer(question, "Replace");
  question.reset();
  settle();
  EXPECT_FALSE(controller_->capturing());
  EXPECT_EQ(port_->current_shortcut().value_or(std::nullopt), "<Super>grave");
  EXPECT_EQ(get_list(wm_, "switch-group"), std::vector<std::string>{"<Alt>Above_Tab"});
}

// Each of the three is bound at once without the mend, where the shell
// answers gsd-media-keys' grab with 0 and the dictation's old chord is gone.
TEST_F(ShortcutCaptureInGnomeSession,
       AChordHeldUnderAnotherNameOfItsKeyIsOfferedAndReplaceGetsItsGrab) {
  const struct {
    const char* name;
    guint keyval;
    GdkModifierType modifiers;
    const char* captured;
    const char* workspace_key;
    const char* held;
    const char* body;
  } cases[] = {
      {"the keypad's 1 without NumLock", GDK_KEY_KP_End, GDK_SUPER_MASK, "<Super>KP_End",
       "switch-to-workspace-1", held_keypad,
       "Super + KP End is already used for “Switch to workspace 1”. Replacing it removes it from "
       "there."},
      {"Shift and 1", GDK_KEY_exclam, GdkModifierType(GDK_SHIFT_MASK | GDK_SUPER_MASK),
       "<Shift><Super>exclam", "switch-to-workspace-2", held_digit,
       "Shift + Super + ! is already used for “Switch to workspace 2”. Replacing it removes it "
       "from there."},
      {"the dead acute", GDK_KEY_dead_acute, GdkModifierType(GDK_CONTROL_MASK | GDK_SUPER_MASK),
       "<Control><Super>dead_acute", "switch-to-workspace-3", held_third_level,
       "Ctrl + Super + dead acute is already used for “Switch to workspace 3”. Replacing it "
       "removes it from there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(get_list(wm_, c.workspace_key), std::vector<std::string>{c.held});
    g_signal_emit_by_name(w_.button, "clicked");
    settle();
    press(c.keyval, c.modifiers);
    Ref<GtkWindow> question = replace_question();
    if (!question) {
      iterate_until([&] { return monitor_->answer(c.captured).has_value(); }, shell_deadline);
      FAIL() << "bound at once as "
             << port_->current_shortcut().value_or(std::nullopt).value_or("nothing")
             << "; the shell answered gsd-media-keys' grab with "
             << testing::PrintToString(monitor_->answer(c.captured));
    }
    EXPECT_STREQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(question.get())), c.body);
    // In a session dconf tells the shell of the release before
    // gsd-media-keys of the binding; on the test's keyfile settings
    // gsd-media-keys is held until the shell has read them.
    {
      const MediaKeysHeld held(*session_);
      answer(question, "Replace");
      question.reset();
      settle();
      wait_for_the_shell_to_read_settings();
    }
    EXPECT_FALSE(controller_->capturing());
    EXPECT_EQ(port_->current_shortcut().value_or(std::nullopt), c.captured);
    // The held form is gone from its key; the other held chords stay.
    EXPECT_EQ(get_list(wm_, c.workspace_key), std::vector<std::string>{});
    EXPECT_TRUE(iterate_until([&] { return monitor_->answer(c.captured).value_or(0) != 0; },
                              shell_deadline))
        << "the shell answered gsd-media-keys' grab of " << c.captured << " with "
        << testing::PrintToString(monitor_->answer(c.captured)) << "\n"
        << session_->log();
  }
}

} // namespace
} // namespace vesk::test
