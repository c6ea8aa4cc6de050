// Capturing a chord that a real GNOME Shell 43 holds under its own key name
// ("<Super>Above_Tab", the key above Tab) while gsd-media-keys grabs the
// dictation shortcut through it: the shell refuses the chord while it holds
// it, the row asks before taking it, keeps the old one on Cancel and takes
// it from the window manager on Replace.
#include "shortcut_fixture.hpp"

#include "../platform/gnome/gnome_shell_session.hpp"
#include "../platform/gnome/shell_grabs.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/platform.hpp"
#include "platform/toggle_command.hpp"
#include "ui/alert_dialog.hpp"
#include "ui/visible_dialog.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* wm_keybindings = "org.gnome.desktop.wm.keybindings";
// The shell and gsd-media-keys answer within seconds on an idle machine,
// many times that on a loaded one.
constexpr auto shell_deadline = 120s;
const std::string old_chord = "<Super>j";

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
    // keys are Debian's stock ones.
    write_file(session_->settings_keyfile(),
               "[org/gnome/settings-daemon/plugins/media-keys]\n"
               "custom-keybindings=['" +
                   std::string(own_keybinding_path) +
                   "']\n\n"
                   "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk]\n"
                   "name='Dictation'\ncommand='" +
                   std::string(dbus_toggle_command) + "'\nbinding='" + old_chord + "'\n");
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
    // Through the schema source, the settings and the keymap reader the
    // program itself would use on this display.
    port_ = open_media_keys_settings(places_.schema_source, places_.settings_backend,
                                     display_above_tab_keysyms);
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

  // Super and the key above Tab, as the keyboard gives it on this display.
  void press_super_above_tab() {
    Ref<GtkEventController> keys = capture_keys(w_.window);
    ASSERT_TRUE(keys) << "not capturing";
    gboolean handled = FALSE;
    g_signal_emit_by_name(keys.get(), "key-pressed", GDK_KEY_grave, 0u, GDK_SUPER_MASK, &handled);
    settle();
    EXPECT_TRUE(handled);
  }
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

  std::unique_ptr<GnomeShellSession> session_;
  std::unique_ptr<ShellGrabMonitor> monitor_;
  GnomeShellPlaces places_;
  Ref<GSettings> wm_;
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

} // namespace
} // namespace vesk::test
