// Screenshots of the wizard's install, light and dark, for a person to look
// at: each install label with a percentage, each failure's toast and its
// report, a long report inside the window and the finished step. Taken only
// when VESK_SCREENSHOT_DIR names the directory to write them into; not a
// test (the suite does not run it).
#include "setup_install_fixture.hpp"

#include <gtest/gtest.h>

namespace vesk::test {
namespace {

class SetupInstallShots : public SetupInstallTest {
protected:
  void SetUp() override {
    const char* dir = g_getenv("VESK_SCREENSHOT_DIR");
    ASSERT_TRUE(dir && *dir) << "VESK_SCREENSHOT_DIR names no directory";
    dir_ = dir;
  }
  void TearDown() override {
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
    SetupInstallTest::TearDown();
  }

  // The widget in both styles, as "{scene}-light.png" and "{scene}-dark.png".
  void shoot(GtkWidget* widget, const std::string& scene) {
    for (const bool dark : {false, true}) {
      adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                         dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                              : ADW_COLOR_SCHEME_FORCE_LIGHT);
      settle(50ms, 300ms);
      const std::string name = scene + (dark ? "-dark" : "-light") + ".png";
      EXPECT_TRUE(save_screenshot(widget, dir_ / name)) << name;
    }
  }
  std::shared_ptr<SetupWizard> open_sized(SetupAssessment assessment) {
    std::shared_ptr<SetupWizard> wizard =
        open(std::move(assessment), fixed_language_lookup({"en_US"}));
    GtkWindow* window = GTK_WINDOW(wizard->onboarding_window());
    gtk_window_set_default_size(window, 480, 600);
    EXPECT_TRUE(present_and_wait(window));
    settle();
    return wizard;
  }
  OperationErrorDialog* visible_report() {
    OperationErrorDialog* found = nullptr;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* item = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
      if (VESK_IS_OPERATION_ERROR_DIALOG(item) && gtk_widget_get_visible(item))
        found = VESK_OPERATION_ERROR_DIALOG(item);
      g_object_unref(item);
    }
    return found;
  }

  std::filesystem::path dir_;
};

TEST_F(SetupInstallShots, InstallLabelsFailuresReportsAndTheFinishedStep) {
  {
    // The offer on a bare machine, and a 200-line report over the 600 px window.
    components->entries = {ibus(Kind::NotSetUp), hud_host(Kind::NotSetUp)};
    std::shared_ptr<SetupWizard> wizard = open_sized(assess());
    shoot(GTK_WIDGET(wizard->onboarding_window()), "install-offer");
    std::string long_report;
    for (int i = 0; i < 200; ++i)
      long_report += "line " + std::to_string(i + 1) + "\n";
    OperationErrorDialog* dialog = operation_error_dialog_new("heading", "summary", long_report);
    alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(wizard->onboarding_window()));
    EXPECT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
    shoot(GTK_WIDGET(dialog), "report-long");
    gtk_window_destroy(GTK_WINDOW(dialog));

    // Each install label, with a percentage where a download runs: the
    // prompt held open while drupd reports the downloads, then each desktop
    // step held.
    const auto shows = [&](const std::string& status) {
      return iterate_until([&] { return status_text(*wizard) == status; }, 10s);
    };
    // drupd's progress bounded by the expected bytes.
    const auto download = [&](const char* package, std::uint64_t expected, std::uint64_t percent) {
      std::lock_guard lock(mutex);
      change_answers.push_back(
          "[" + download_change(package, (expected * percent + 99) / 100, expected) + "]");
    };
    hold_pkexec();
    const std::size_t from = onboarding_lines().size();
    click_install(*wizard);
    EXPECT_TRUE(shows("Enabling user daemons support"));
    shoot(GTK_WIDGET(wizard->onboarding_window()), "install-user-daemons");
    download("vesk", vesk_download_bytes, 25);
    EXPECT_TRUE(shows("Installing Dictation app (25%)"));
    shoot(GTK_WIDGET(wizard->onboarding_window()), "install-app-25");
    download("vesk-parakeet", family_download_bytes(ModelFamily::Parakeet, false), 40);
    EXPECT_TRUE(shows("Installing speech-to-text model (40%)"));
    shoot(GTK_WIDGET(wizard->onboarding_window()), "install-model-40");
    const TaskGate input_method;
    components->hold = input_method;
    EXPECT_TRUE(release_pkexec());
    EXPECT_TRUE(shows("Setting up the input method"));
    shoot(GTK_WIDGET(wizard->onboarding_window()), "install-input-method");
    const TaskGate indicator;
    components->hold = indicator;
    input_method.open();
    EXPECT_TRUE(shows("Setting up the dictation indicator"));
    shoot(GTK_WIDGET(wizard->onboarding_window()), "install-indicator");
    components->hold.reset();
    indicator.open();
    EXPECT_TRUE(iterate_until([&] { return logged_since(from, "install: done"); }, 30s));
    close(*wizard);
  }

  // Each failure: the toast over the step, then its report.
  const struct {
    const char* scene;
    std::function<void()> arrange;
  } failures[] = {
      {"failure-denied",
       [&] {
         set_pkexec_tail(
             "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n");
       }},
      {"failure-app", [&] { put("fail-vesk"); }},
      {"failure-model", [&] { put("fail-vesk-parakeet"); }},
      {"failure-ibus",
       [&] {
         components->entries[0].refusal = DesktopComponentError::step_failed(
             "ibus-daemon --xim --daemonize", "ibus-daemon: cannot start", FailedStepKind::Command);
       }},
      // What Debian 12's IBus (1.5.27) answers on KDE, and im-config's
      // refusal of a .xinputrc the user wrote.
      {"failure-ibus-kde",
       [&] {
         components->entries[0].refusal = DesktopComponentError::step_failed(
             "ibus start --type kde-wayland",
             "command exited with status 1: type argument must be \"direct\" or \"systemd\"",
             FailedStepKind::Command);
       }},
      {"failure-im-config",
       [&] {
         components->entries[0].refusal = DesktopComponentError::step_failed(
             "im-config",
             "im-config did not choose IBus: E: Configuration in " + std::string(g_get_home_dir()) +
                 "/.xinputrc is manually managed. Doing nothing.",
             FailedStepKind::Command);
       }},
      {"failure-indicator",
       [&] {
         components->entries[1].refusal = DesktopComponentError::step_failed(
             "org.gnome.Shell.Extensions.EnableExtension", "the extension is not allowed",
             FailedStepKind::DBusCall);
       }},
  };
  for (const auto& failure : failures) {
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    set_pkexec_tail("");
    components->entries = {ibus(Kind::NotSetUp), hud_host(Kind::NotSetUp)};
    failure.arrange();
    std::shared_ptr<SetupWizard> wizard = open_sized(assess());
    click_install(*wizard);
    // A failed install starts no set-up run after it.
    EXPECT_TRUE(iterate_until([&] { return !busy(*wizard); }, 30s));
    shoot(GTK_WIDGET(wizard->onboarding_window()), failure.scene);
    GtkWidget* details = find_button_labelled(
        GTK_WIDGET(get_onboarding_overlay(wizard->onboarding_window()).get()), "Details");
    EXPECT_NE(details, nullptr) << failure.scene;
    if (details) {
      g_signal_emit_by_name(details, "clicked");
      settle();
      if (OperationErrorDialog* report = visible_report()) {
        EXPECT_TRUE(present_and_wait(GTK_WINDOW(report)));
        shoot(GTK_WIDGET(report), std::string(failure.scene) + "-report");
        gtk_window_destroy(GTK_WINDOW(report));
      }
    }
    close(*wizard);
  }

  // The finished step: everything installed, before the pause ends.
  std::filesystem::remove_all(state);
  std::filesystem::create_directories(state);
  set_pkexec_tail("");
  components->entries = {ibus(Kind::NotSetUp), hud_host(Kind::NotSetUp)};
  delays.advance_delay = 60s;
  std::shared_ptr<SetupWizard> wizard = open_sized(assess());
  click_install(*wizard);
  EXPECT_TRUE(iterate_until([&] { return timer->waits(60s); }, 30s));
  shoot(GTK_WIDGET(wizard->onboarding_window()), "install-finished");
  close(*wizard);
}

} // namespace
} // namespace vesk::test
