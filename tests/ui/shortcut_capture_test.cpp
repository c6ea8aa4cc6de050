// Capturing a new chord: which key presses count, refusing reserved chords,
// the replace dialog and its answers (also against the real kglobalaccel5),
// failures and leaving capture, driven through the window's capture-phase
// key controller as the keyboard would.
#include "shortcut_fixture.hpp"

#include "../platform/gnome/gnome_fixtures.hpp"
#include "../platform/kde/kglobalaccel_service.hpp"
#include "general_tab_fixture.hpp"
#include "layout_checks.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "small_filesystem.hpp"
#include "platform/kde/kde_shortcuts.hpp"
#include "platform/toggle_command.hpp"
#include "ui/alert_dialog.hpp"
#include "ui/vesk_page.hpp"
#include "ui/visible_dialog.hpp"

#include <gmock/gmock.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr guint calculator_key = 0x1008FF1D;
// Vendor keys newer than GTK 4.8's table, which names them by number.
constexpr guint rf_kill_key = 0x1008FFB5;
constexpr guint keyboard_key = 0x1008FFB3;
const auto no_mods = GdkModifierType{};
const auto ctrl_alt = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_ALT_MASK);
const std::string dbus_command(dbus_toggle_command);

const Conflict orientation{"Toggle automatic screen orientation", true,
                           "org.gnome.settings-daemon.plugins.media-keys - "
                           "rotate-video-lock-static <Super>o"};
const Conflict lock_screen{"Lock screen", false,
                           "org.gnome.settings-daemon.plugins.media-keys - screensaver <Super>l"};
const std::string orientation_refusal = "Super + O is reserved for “Toggle automatic screen "
                                        "orientation”. Press a different shortcut.";

// The first key controller of `widget` that runs in the capture phase, as
// the probes find it: capture's own comes before the window's.
Ref<GtkEventController> capture_key_controller(GtkWidget* widget) {
  Ref<GListModel> controllers = adopt(gtk_widget_observe_controllers(widget));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto controller =
        adopt(static_cast<GtkEventController*>(g_list_model_get_item(controllers, i)));
    if (GTK_IS_EVENT_CONTROLLER_KEY(controller.get()) &&
        gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE)
      return controller;
  }
  return nullptr;
}

// Whether capture's key controller is on the window.
bool has_capture_controller(GtkWindow* window) {
  Ref<GtkEventController> first = capture_key_controller(GTK_WIDGET(window));
  return first &&
         g_strcmp0(gtk_event_controller_get_name(first), shortcut_capture_controller_name) == 0;
}

struct Press {
  guint keyval;
  GdkModifierType mods;
};

class ShortcutCaptureTest : public UiTest {
protected:
  void SetUp() override {
    daemon_ = std::make_unique<ScriptedDaemon>();
    daemon_->own();
    port_->command = dbus_command;
  }

  // A row (or the wizard's step) whose controller has seen the daemon.
  void start(bool compact = true) {
    w_ = make_shortcut_window(!compact);
    controller_ = start_controller(w_, port_, compact);
    ASSERT_TRUE(wait_for_proxy(*controller_));
    ASSERT_TRUE(iterate_until(
        [&] { return controller_->daemon_name_owner().kind == DaemonNameOwner::Kind::Owner; }));
  }

  void click(GtkButton* button) {
    g_signal_emit_by_name(button, "clicked");
    settle();
  }

  // The window's answer to one key press; none when no capture-phase key
  // controller is installed.
  std::optional<bool> press(const Press& key) {
    Ref<GtkEventController> keys = capture_key_controller(GTK_WIDGET(w_.window));
    if (!keys)
      return std::nullopt;
    gboolean handled = FALSE;
    g_signal_emit_by_name(keys.get(), "key-pressed", key.keyval, 0u, key.mods, &handled);
    settle();
    return handled != FALSE;
  }

  GtkWidget* focus() const { return gtk_window_get_focus(w_.window); }
  Ref<GtkWindow> dialog() const { return window_visible_dialog(w_.window); }

  std::unique_ptr<ScriptedDaemon> daemon_;
  std::shared_ptr<FakeDesktopShortcuts> port_ = std::make_shared<FakeDesktopShortcuts>();
  ShortcutWindow w_;
  std::shared_ptr<ShortcutController> controller_;
};

struct PressCase {
  const char* name;
  std::vector<Press> presses;
  std::vector<bool> consumed;
  bool capturing;
  std::optional<std::string> bound;
  // The key caps once bound, when they are not the key labels: a key GTK
  // cannot label shows its accelerator as one plain label.
  std::optional<std::string> caps = std::nullopt;
};

TEST_F(ShortcutCaptureTest, KeyPressesAreTakenRefusedOrPassedOn) {
  const PressCase cases[] = {
      {"Escape", {{GDK_KEY_Escape, no_mods}}, {true}, false, std::nullopt},
      {"a bare letter", {{GDK_KEY_a, no_mods}}, {false}, true, std::nullopt},
      {"Shift+Escape", {{GDK_KEY_Escape, GDK_SHIFT_MASK}}, {false}, true, std::nullopt},
      {"a modifier alone", {{GDK_KEY_Control_L, GDK_CONTROL_MASK}}, {false}, true, std::nullopt},
      {"F5", {{GDK_KEY_F5, no_mods}}, {true}, false, "F5"},
      {"Shift+F5", {{GDK_KEY_F5, GDK_SHIFT_MASK}}, {true}, false, "<Shift>F5"},
      {"the Calculator key", {{calculator_key, no_mods}}, {true}, false, "XF86Calculator"},
      {"a vendor key GTK has no name for",
       {{rf_kill_key, no_mods}},
       {true},
       false,
       "XF86RFKill",
       "[XF86RFKill]"},
      {"Ctrl+Alt+D", {{GDK_KEY_d, ctrl_alt}}, {true}, false, "<Control><Alt>d"},
      {"Shift+Ctrl+D",
       {{GDK_KEY_D, static_cast<GdkModifierType>(GDK_SHIFT_MASK | GDK_CONTROL_MASK)}},
       {true},
       false,
       "<Shift><Control>d"},
      // Bits outside the accelerator mask (a pointer button) are dropped.
      {"Super+J with Button1",
       {{GDK_KEY_j, static_cast<GdkModifierType>(GDK_SUPER_MASK | GDK_BUTTON1_MASK)}},
       {true},
       false,
       "<Super>j"},
      {"a letter, then F8",
       {{GDK_KEY_x, no_mods}, {GDK_KEY_F8, no_mods}},
       {false, true},
       false,
       "F8"},
  };
  for (const PressCase& c : cases) {
    SCOPED_TRACE(c.name);
    port_ = std::make_shared<FakeDesktopShortcuts>();
    port_->command = dbus_command;
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_FALSE(has_capture_controller(w_.window));
    click(w_.button);
    ASSERT_TRUE(controller_->capturing());
    EXPECT_TRUE(has_capture_controller(w_.window));
    EXPECT_STREQ(gtk_stack_get_visible_child_name(w_.stack), "capture");
    EXPECT_EQ(focus(), GTK_WIDGET(w_.cancel));

    std::vector<bool> consumed;
    for (const Press& key : c.presses)
      consumed.push_back(press(key).value_or(false));
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(controller_->capturing(), c.capturing);
    EXPECT_EQ(port_->accelerator, c.bound);
    if (c.bound) {
      EXPECT_EQ(port_->command, dbus_command);
    }
    EXPECT_FALSE(dialog());
    if (!c.capturing) {
      // Leaving capture takes the key controller away and gives the focus
      // to the main button.
      EXPECT_FALSE(has_capture_controller(w_.window));
      EXPECT_EQ(focus(), GTK_WIDGET(w_.button));
      EXPECT_STREQ(gtk_stack_get_visible_child_name(w_.stack), "idle");
      EXPECT_EQ(key_cap_reading(w_.keys),
                c.caps.value_or(c.bound ? join_key_labels(*c.bound) : ""));
    }
    gtk_window_destroy(w_.window);
  }
}

TEST_F(ShortcutCaptureTest, AReservedChordIsRefusedInPlaceAndCaptureGoesOn) {
  port_->conflict_table["<Super>o"] = {orientation};
  port_->accelerator = "<Super>j";
  ASSERT_NO_FATAL_FAILURE(start());
  click(w_.button);
  EXPECT_STREQ(gtk_label_get_text(w_.field), "Press the new shortcut…");
  // The prompt leads Cancel's description, which a screen reader says with
  // the focus (a described-by relation beside a description goes unsaid).
  EXPECT_TRUE(has_description(GTK_WIDGET(w_.cancel),
                              "Press the new shortcut… Keep the shortcut as it was."));

  EXPECT_EQ(press({GDK_KEY_o, GDK_SUPER_MASK}), true);
  EXPECT_TRUE(controller_->capturing());
  EXPECT_FALSE(controller_->busy());
  EXPECT_EQ(controller_->refusal(), orientation_refusal);
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(w_.field), "refused"));
  EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(w_.field), "error"));
  EXPECT_STREQ(adw_action_row_get_subtitle(w_.row), orientation_refusal.c_str());
  EXPECT_EQ(port_->count("bind"), 0);
  EXPECT_EQ(port_->count("release"), 0);
  EXPECT_FALSE(dialog());
  // Said with the focus, which waits on Cancel: its description until the
  // focus moves.
  EXPECT_TRUE(has_description(GTK_WIDGET(w_.cancel), orientation_refusal.c_str()));
  GtkWidget* subtitle = find_widget(GTK_WIDGET(w_.row), [](GtkWidget* widget) {
    return GTK_IS_LABEL(widget) && gtk_widget_has_css_class(widget, "subtitle");
  });
  EXPECT_TRUE(described_by(GTK_WIDGET(w_.cancel), subtitle));

  // The next chord clears the refusal and is bound.
  EXPECT_EQ(press({GDK_KEY_F8, no_mods}), true);
  EXPECT_FALSE(controller_->capturing());
  EXPECT_EQ(controller_->refusal(), std::nullopt);
  EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(w_.field), "refused"));
  EXPECT_EQ(port_->accelerator, "F8");
  EXPECT_STREQ(adw_action_row_get_subtitle(w_.row), "");
}

TEST_F(ShortcutCaptureTest, TheWizardsRoomShowsTheRefusalAndTheHintOtherwise) {
  port_->conflict_table["<Super>o"] = {orientation};
  ASSERT_NO_FATAL_FAILURE(start(false));
  click(w_.button);
  EXPECT_EQ(gtk_stack_get_visible_child(w_.room), GTK_WIDGET(w_.hint));
  EXPECT_EQ(press({GDK_KEY_o, GDK_SUPER_MASK}), true);
  EXPECT_EQ(gtk_stack_get_visible_child(w_.room), GTK_WIDGET(w_.refusal));
  EXPECT_STREQ(gtk_label_get_text(w_.refusal), orientation_refusal.c_str());
  EXPECT_TRUE(described_by(GTK_WIDGET(w_.cancel), GTK_WIDGET(w_.refusal)));
  // Leaving capture drops the refusal.
  click(w_.cancel);
  EXPECT_FALSE(controller_->capturing());
  EXPECT_EQ(gtk_stack_get_visible_child(w_.room), GTK_WIDGET(w_.hint));
  EXPECT_EQ(focus(), GTK_WIDGET(w_.button));
}

// The number of lines `label`'s text takes at `width` px.
int lines_at_width(GtkLabel* label, int width) {
  Ref<PangoLayout> layout = adopt(pango_layout_copy(gtk_label_get_layout(label)));
  pango_layout_set_width(layout, width * PANGO_SCALE);
  return pango_layout_get_line_count(layout);
}

// The General tab's own row refusing a reserved chord in a phone's width
// and the desktop's large text: the refusal under the row's title takes the
// narrow row's width (a line more at most than the row's whole width needs,
// where a column beside the capture field and Cancel took eight), and no
// word of it is broken. With VESK_SHOTS_DIR set, each layout is written there too.
TEST_F(ShortcutCaptureTest, ARefusalTakesTheRowsWidthInANarrowWindowAndALargeText) {
  port_->conflict_table["<Super>o"] = {orientation};
  GeneralTab tab;
  tab.desktop_ = {port_, DaemonWatch::SessionBus};
  tab.show(900, 640);
  w_.window = tab.window_;
  VeskPage* page = VESK_VESK_PAGE(tab.page_);
  Ref<AdwActionRow> row = vesk_page_shortcut_row(page);
  Ref<GtkButton> button = vesk_page_shortcut_button(page);
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_sensitive(GTK_WIDGET(button.get())); }));
  GtkWidget* subtitle = find_widget(GTK_WIDGET(row.get()), [](GtkWidget* widget) {
    return GTK_IS_LABEL(widget) && gtk_widget_has_css_class(widget, "subtitle");
  });
  ASSERT_NE(subtitle, nullptr);
  GtkWidget* header = gtk_widget_get_parent(gtk_widget_get_parent(subtitle));
  for (const int width : {900, 360})
    for (const double scale : {1.0, 1.5}) {
      const std::string layout = layout_name(width, scale);
      SCOPED_TRACE(layout);
      const TextScale text_scale(scale);
      gtk_window_set_default_size(tab.window_, width, 640);
      settle();
      const std::string before = adw_action_row_get_subtitle(row);
      click(button);
      ASSERT_EQ(press({GDK_KEY_o, GDK_SUPER_MASK}), true);
      ASSERT_STREQ(adw_action_row_get_subtitle(row), orientation_refusal.c_str());
      EXPECT_THAT(layout_faults(GTK_WIDGET(tab.window_)), IsEmpty());
      // Beside the controls in a wide row the refusal has a column of its
      // own; in a narrow one that column is a word or two wide.
      if (width == 360) {
        const int lines = pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(subtitle)));
        EXPECT_LE(lines, lines_at_width(GTK_LABEL(subtitle), gtk_widget_get_width(header)) + 1)
            << "the refusal is " << gtk_widget_get_width(subtitle) << " px wide in a row of "
            << gtk_widget_get_width(header) << " px";
      }
      shoot_light_and_dark(GTK_WIDGET(tab.window_), "general-shortcut-refused-" + layout);
      ASSERT_EQ(press({GDK_KEY_Escape, no_mods}), true);
      ASSERT_EQ(adw_action_row_get_subtitle(row), before);
    }
}

TEST_F(ShortcutCaptureTest, TheFirstConflictDecidesBetweenRefusalAndTheDialog) {
  // A reserved conflict listed after a free one: the dialog, for the first.
  port_->conflict_table["<Super>l"] = {lock_screen, orientation};
  ASSERT_NO_FATAL_FAILURE(start());
  click(w_.button);
  EXPECT_EQ(press({GDK_KEY_l, GDK_SUPER_MASK}), true);
  Ref<GtkWindow> shown = dialog();
  ASSERT_TRUE(shown);
  ASSERT_TRUE(VESK_IS_ALERT_DIALOG(shown.get()));
  AdwMessageDialog* message = ADW_MESSAGE_DIALOG(shown.get());
  EXPECT_STREQ(adw_message_dialog_get_heading(message), "Replace Shortcut?");
  EXPECT_STREQ(adw_message_dialog_get_body(message),
               "Super + L is already used for “Lock screen”. Replacing it removes it from there.");
  EXPECT_STREQ(adw_message_dialog_get_close_response(message), "cancel");
  EXPECT_STREQ(adw_message_dialog_get_response_label(message, "cancel"), "Cancel");
  EXPECT_STREQ(adw_message_dialog_get_response_label(message, "replace"), "Replace");
  EXPECT_EQ(adw_message_dialog_get_response_appearance(message, "replace"),
            ADW_RESPONSE_DESTRUCTIVE);
  EXPECT_EQ(controller_->refusal(), std::nullopt);
  EXPECT_TRUE(controller_->busy());

  // Keys while the dialog is open are left alone.
  EXPECT_EQ(press({GDK_KEY_F8, no_mods}), false);
  EXPECT_EQ(press({GDK_KEY_Escape, no_mods}), false);
  EXPECT_TRUE(controller_->capturing());
  EXPECT_EQ(port_->count("bind"), 0);
}

enum class Answer { CancelButton, Close, ForceClose, ReplaceButton, ReplaceThenForceClose };

struct AnswerCase {
  const char* name;
  Answer answer;
  bool release_fails;
  bool bind_fails;
  bool capturing;
  std::optional<std::string> bound;
  int releases;
  std::vector<std::string> toasts;
  const char* summary = nullptr; // the toast's report, when it has one
};

TEST_F(ShortcutCaptureTest, TheDialogsAnswerDecidesWhetherCaptureEnds) {
  const AnswerCase cases[] = {
      {"Cancel", Answer::CancelButton, false, false, true, std::nullopt, 0, {}},
      {"closed", Answer::Close, false, false, true, std::nullopt, 0, {}},
      {"force-closed", Answer::ForceClose, false, false, true, std::nullopt, 0, {}},
      {"Replace", Answer::ReplaceButton, false, false, false, "<Super>l", 1, {}},
      // As the probe answers: the response first, then the dialog destroyed.
      {"replace, then force-closed",
       Answer::ReplaceThenForceClose,
       false,
       false,
       false,
       "<Super>l",
       1,
       {}},
      {"Replace, the release fails",
       Answer::ReplaceButton,
       true,
       false,
       false,
       std::nullopt,
       1,
       {"Could not set up the shortcut"},
       "The desktop did not free Super + L from “Lock screen”."},
      {"Replace, the bind fails",
       Answer::ReplaceButton,
       false,
       true,
       false,
       std::nullopt,
       1,
       {"Could not set up the shortcut"},
       "The desktop did not bind Super + L to dictation."},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    port_ = std::make_shared<FakeDesktopShortcuts>();
    port_->command = dbus_command;
    port_->conflict_table["<Super>l"] = {lock_screen};
    if (c.release_fails)
      port_->release_error = ActivationError::refused("scripted");
    if (c.bind_fails)
      port_->bind_error = ActivationError::refused("scripted");
    ASSERT_NO_FATAL_FAILURE(start());
    click(w_.button);
    ASSERT_EQ(press({GDK_KEY_l, GDK_SUPER_MASK}), true);
    Ref<GtkWindow> shown = dialog();
    ASSERT_TRUE(shown);
    switch (c.answer) {
    case Answer::CancelButton:
      click(GTK_BUTTON(find_button_labelled(GTK_WIDGET(shown.get()), "Cancel")));
      break;
    case Answer::Close:
      gtk_window_close(shown);
      break;
    case Answer::ForceClose:
      force_close_dialog(shown);
      break;
    case Answer::ReplaceButton:
      click(GTK_BUTTON(find_button_labelled(GTK_WIDGET(shown.get()), "Replace")));
      break;
    case Answer::ReplaceThenForceClose:
      g_signal_emit_by_name(shown.get(), "response", "replace");
      // Until the dialog has gone, capture has not finished.
      EXPECT_TRUE(controller_->busy());
      force_close_dialog(shown);
      break;
    }
    shown.reset();
    settle();
    EXPECT_FALSE(dialog());
    EXPECT_FALSE(controller_->busy());
    EXPECT_EQ(controller_->capturing(), c.capturing);
    EXPECT_EQ(port_->accelerator, c.bound);
    EXPECT_EQ(port_->count("release"), c.releases);
    EXPECT_EQ(toast_titles(w_.overlay), c.toasts);
    EXPECT_EQ(focus(), c.capturing ? GTK_WIDGET(w_.cancel) : GTK_WIDGET(w_.button));
    if (c.summary)
      EXPECT_EQ(open_report_dialog(GTK_WIDGET(w_.window)),
                (OpenedReport{"Could not set up the shortcut", c.summary,
                              "Message: the desktop refused the change: scripted"}));
    if (c.capturing) {
      // Capture takes keys again.
      EXPECT_EQ(press({GDK_KEY_F8, no_mods}), true);
      EXPECT_EQ(port_->accelerator, "F8");
    }
    gtk_window_destroy(w_.window);
  }
}

TEST_F(ShortcutCaptureTest, AFailedBindEndsCaptureAfterTheToast) {
  port_->bind_error = ActivationError::refused("scripted");
  ASSERT_NO_FATAL_FAILURE(start());
  click(w_.button);
  EXPECT_EQ(press({GDK_KEY_d, ctrl_alt}), true);
  EXPECT_FALSE(controller_->capturing());
  EXPECT_FALSE(controller_->busy());
  EXPECT_THAT(toast_titles(w_.overlay), ElementsAre("Could not set up the shortcut"));
  EXPECT_EQ(controller_->status(), ShortcutStatus::not_set_up());

  // The next capture starts afresh: a refusal does not end it.
  port_->bind_error.reset();
  port_->conflict_table["<Super>o"] = {orientation};
  click(w_.button);
  EXPECT_EQ(press({GDK_KEY_o, GDK_SUPER_MASK}), true);
  EXPECT_TRUE(controller_->capturing());
}

TEST_F(ShortcutCaptureTest, TheButtonsAndUnmappingLeaveCapture) {
  ASSERT_NO_FATAL_FAILURE(start());
  click(w_.button);
  ASSERT_TRUE(controller_->capturing());
  // The main button while capturing (only programmatically: the capture
  // page hides it) stops capture.
  click(w_.button);
  EXPECT_FALSE(controller_->capturing());
  EXPECT_EQ(focus(), GTK_WIDGET(w_.button));

  click(w_.button);
  click(w_.cancel);
  EXPECT_FALSE(controller_->capturing());
  EXPECT_EQ(focus(), GTK_WIDGET(w_.button));
  EXPECT_EQ(port_->count("bind"), 0);

  // Capture ends when its page goes away.
  click(w_.button);
  ASSERT_TRUE(controller_->capturing());
  gtk_widget_set_visible(GTK_WIDGET(w_.row), FALSE);
  settle();
  EXPECT_FALSE(controller_->capturing());
  EXPECT_FALSE(has_capture_controller(w_.window));

  // And when its window does.
  gtk_widget_set_visible(GTK_WIDGET(w_.row), TRUE);
  click(w_.button);
  ASSERT_TRUE(controller_->capturing());
  gtk_window_destroy(w_.window);
  settle();
  EXPECT_FALSE(controller_->capturing());
}

TEST_F(ShortcutCaptureTest, CaptureStartsOnlyWhenABindingCanBeMade) {
  daemon_->release();
  w_ = make_shortcut_window(false);
  controller_ = start_controller(w_, port_, true);
  ASSERT_TRUE(wait_for_proxy(*controller_));
  ASSERT_EQ(controller_->status(), ShortcutStatus::daemon_not_running());
  click(w_.button);
  EXPECT_FALSE(controller_->capturing());
  EXPECT_EQ(controller_->handle_captured_shortcut(GDK_KEY_F8, no_mods), false);

  const ShortcutWindow other = make_shortcut_window(false);
  auto unsupported = start_controller(other, nullptr, true);
  ASSERT_TRUE(wait_for_status(*unsupported, ShortcutStatus::unsupported()));
  click(other.button);
  EXPECT_FALSE(unsupported->capturing());
  EXPECT_THAT(toast_titles(other.overlay), IsEmpty());
}

// Debian 12's stock GNOME keys, on GNOME's real schemas over keyfile
// settings and a US keymap: chords the window manager keeps under names of
// its own ("Above_Tab") or that GTK 4.8 lacks ("XF86RFKill") are refused or
// offered for replacing like any other.
class GnomeStockKeysTest : public ShortcutCaptureTest {
protected:
  static void SetUpTestSuite() { schemas_ = new SchemaFixture(gnome_schema_files); }
  static void TearDownTestSuite() {
    delete schemas_;
    schemas_ = nullptr;
  }
  // The desktop's keys in `folder`'s keyfile, holding `initial` (none: a
  // keyfile of its own).
  void start_gnome(const std::filesystem::path& folder = {}, const std::string& initial = {}) {
    settings_ = std::make_unique<KeyfileSettings>(std::vector<std::string>{}, initial, folder);
    const KeymapKeys us = keymap_of_layout("us");
    gnome_ =
        open_media_keys_settings(schemas_->source(), settings_->backend(), [us] { return us; });
    ASSERT_TRUE(gnome_);
    w_ = make_shortcut_window(false);
    controller_ = start_controller(w_, gnome_, true);
    ASSERT_TRUE(wait_for_status(*controller_, ShortcutStatus::not_set_up()));
  }

  static SchemaFixture* schemas_;
  std::unique_ptr<KeyfileSettings> settings_;
  std::shared_ptr<DesktopShortcuts> gnome_;
};

SchemaFixture* GnomeStockKeysTest::schemas_ = nullptr;

TEST_F(GnomeStockKeysTest, KeysHeldUnderTheWindowManagersNamesAreRefusedOrOffered) {
  const struct {
    const char* name;
    Press key;
    std::optional<std::string> refusal;
    std::optional<std::string> question;
  } cases[] = {
      {"the RF kill key",
       {rf_kill_key, no_mods},
       "XF86RFKill is reserved for “RF kill”. Press a different shortcut.",
       std::nullopt},
      {"Super and the key above Tab",
       {GDK_KEY_grave, GDK_SUPER_MASK},
       std::nullopt,
       "Super + ` is already used for “Switch windows of an application”. Replacing it removes "
       "it from there."},
      {"the keyboard key with Shift",
       {keyboard_key, GDK_SHIFT_MASK},
       std::nullopt,
       "<Shift>XF86Keyboard is already used for “Switch input source backward”. Replacing it "
       "removes it from there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_gnome());
    click(w_.button);
    EXPECT_EQ(press(c.key), true);
    EXPECT_TRUE(controller_->capturing());
    EXPECT_EQ(controller_->refusal(), c.refusal);
    Ref<GtkWindow> shown = dialog();
    EXPECT_EQ(shown ? std::optional<std::string>(
                          adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(shown.get())))
                    : std::nullopt,
              c.question);
    EXPECT_EQ(gnome_->current_shortcut().value_or(std::nullopt), std::nullopt);
    if (shown)
      force_close_dialog(shown);
    shown.reset();
    settle();
    gtk_window_destroy(w_.window);
  }
}

// The desktop's keys among other programs' groups on a small file system
// that cannot take the write: a free key pressed, or a held one replaced,
// leaves the file byte for byte as it was and nothing bound, and the
// failure toast's report says that the settings file could not be written
// and why.
TEST_F(GnomeStockKeysTest, AKeyTheDiskCannotStoreIsToldWithTheFilesReason) {
  const std::map<int, std::string> causes{
      {ENOSPC, "the settings file could not be written because the disk is full"},
      {EROFS, "the settings file could not be written because its folder is read-only"},
      {EPERM, "the settings file could not be written because it or its folder is locked "
              "against changes"},
  };
  const std::string before = keyfile_among_others("", 12177);
  for (const DiskFault& fault : disk_faults()) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(fault.name) + (replace ? ", Super+L replaced" : ", F8 pressed"));
      TempDir root;
      auto disk = SmallFilesystem::mount(root / "disk", 8);
      if (!disk)
        GTEST_SKIP() << disk.error();
      const std::filesystem::path folder = (*disk)->dir() / "settings";
      ASSERT_NO_FATAL_FAILURE(start_gnome(folder, before));
      if (auto made = fault.apply(**disk, folder); !made) {
        std::cout << "skipped " << fault.name << ": " << made.error() << "\n";
        gtk_window_destroy(w_.window);
        continue;
      }
      click(w_.button);
      if (replace) {
        ASSERT_EQ(press({GDK_KEY_l, GDK_SUPER_MASK}), true);
        Ref<GtkWindow> shown = dialog();
        ASSERT_TRUE(shown);
        click(GTK_BUTTON(find_button_labelled(GTK_WIDGET(shown.get()), "Replace")));
        shown.reset();
      } else {
        ASSERT_EQ(press({GDK_KEY_F8, no_mods}), true);
      }
      settle();
      EXPECT_EQ(settings_->contents(), before);
      EXPECT_EQ(controller_->status(), ShortcutStatus::not_set_up());
      EXPECT_FALSE(controller_->capturing());
      EXPECT_THAT(toast_titles(w_.overlay), ElementsAre("Could not set up the shortcut"));
      const bool shoot = &fault == &disk_faults().front() && !replace;
      if (shoot)
        shoot_each_look(w_.window, "shortcut-not-saved");
      const std::string summary =
          (replace ? "“Lock screen” keeps Super + L: " : "F8 was not bound to dictation: ") +
          causes.at(fault.code) + ".";
      std::optional<OpenedFailureReport> shown =
          open_failure_details(GTK_WIDGET(w_.window), w_.window);
      ASSERT_TRUE(shown);
      EXPECT_EQ((OpenedReport{shown->heading, shown->summary, shown->details}),
                (OpenedReport{"Could not set up the shortcut", summary,
                              "Message: the desktop refused the change: the settings file " +
                                  settings_->file().string() + " could not be written: " +
                                  std::system_category().message(fault.code) + " (os error " +
                                  std::to_string(fault.code) + ")"}));
      if (shoot)
        shoot_each_look(shown->dialog, "shortcut-not-saved-details");
      gtk_window_destroy(shown->dialog);
      shown.reset();
      EXPECT_EQ(settings_->contents(), before);
      gtk_window_destroy(w_.window);
      controller_.reset();
      gnome_.reset();
      settle();
    }
  }
}

// Taking a key that another registered program holds, against the desktop's
// own kglobalaccel5 on a bus of the test's own: the port finds the holder,
// the row offers to replace it, and Replace moves the key.
class KdeReplaceTest : public ShortcutCaptureTest {
protected:
  void SetUp() override {
    if (const std::optional<std::string> missing = kglobalaccel_missing())
      GTEST_SKIP() << *missing;
    ShortcutCaptureTest::SetUp();
    service_ = std::make_unique<KGlobalAccelService>(root_.path());
    service_->register_action("ksmserver", "Session Management", "Lock Session", "Lock Session",
                              {{lock_key, 0, 0, 0}});
  }

  static constexpr std::int32_t lock_key = 0x10000000 + 0x4C; // Meta+L
  TempDir root_;
  std::unique_ptr<KGlobalAccelService> service_;
};

TEST_F(KdeReplaceTest, AKeyAnotherProgramHoldsIsOfferedAndReplaceTakesIt) {
  auto kde = std::make_shared<KdeShortcuts>(
      std::vector<std::filesystem::path>{root_.path() / "applications"},
      retain(service_->connection()), is_toggle_command);
  w_ = make_shortcut_window(false);
  controller_ = start_controller(w_, kde, true);
  ASSERT_TRUE(wait_for_status(*controller_, ShortcutStatus::not_set_up()));

  click(w_.button);
  ASSERT_EQ(press({GDK_KEY_l, GDK_SUPER_MASK}), true);
  Ref<GtkWindow> shown = dialog();
  ASSERT_TRUE(shown && VESK_IS_ALERT_DIALOG(shown.get()))
      << "no question; toasts: " << ::testing::PrintToString(toast_titles(w_.overlay));
  EXPECT_STREQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(shown.get())),
               "Super + L is already used for “Lock Session”. Replacing it removes it from there.");

  click(GTK_BUTTON(find_button_labelled(GTK_WIDGET(shown.get()), "Replace")));
  shown.reset();
  settle();
  EXPECT_FALSE(dialog());
  EXPECT_FALSE(controller_->capturing());
  EXPECT_EQ(controller_->status(), ShortcutStatus::bound("<Super>l"));
  EXPECT_EQ(kde->current_shortcut().value_or(std::nullopt), "<Super>l");
  EXPECT_EQ(service_->keys("ksmserver", "Lock Session"), KeySequences{});
  EXPECT_THAT(toast_titles(w_.overlay), IsEmpty());
}

} // namespace
} // namespace vesk::test
