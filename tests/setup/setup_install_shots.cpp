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
    GtkWindow* window = GTK_WINDOW(wizard->window);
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
  // Each install label, with a percentage where a download runs.
  const struct {
    C component;
    std::optional<std::uint8_t> percent;
    const char* scene;
  } labels[] = {
      {C::UserDaemons, std::nullopt, "install-user-daemons"},
      {C::Vesk, 25, "install-app-25"},
      {C::Model, 40, "install-model-40"},
      {C::InputMethod, std::nullopt, "install-input-method"},
      {C::StatusSurface, std::nullopt, "install-indicator"},
  };
  {
    std::shared_ptr<SetupWizard> wizard = open_sized(assess());
    for (const auto& label : labels) {
      wizard->flow.installing = true;
      wizard->install_component = label.component;
      wizard->installs.clear();
      if (label.percent)
        wizard->installs[label.component] = InstallMark::downloading(*label.percent);
      render_setup_wizard(*wizard);
      shoot(GTK_WIDGET(wizard->window), label.scene);
    }
    wizard->flow.installing = false;
    wizard->install_component.reset();
    wizard->installs.clear();
    render_setup_wizard(*wizard);
    shoot(GTK_WIDGET(wizard->window), "install-offer");

    // A 200-line report over the 600 px window.
    std::string long_report;
    for (int i = 0; i < 200; ++i)
      long_report += "line " + std::to_string(i + 1) + "\n";
    OperationErrorDialog* dialog = operation_error_dialog_new("heading", "summary", long_report);
    alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(wizard->window));
    EXPECT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
    shoot(GTK_WIDGET(dialog), "report-long");
    gtk_window_destroy(GTK_WINDOW(dialog));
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
    EXPECT_TRUE(iterate_until([&] { return !wizard->flow.installing; }, 30s));
    shoot(GTK_WIDGET(wizard->window), failure.scene);
    GtkWidget* details =
        find_button_labelled(GTK_WIDGET(get_onboarding_overlay(wizard->window).get()), "Details");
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
  shoot(GTK_WIDGET(wizard->window), "install-finished");
  close(*wizard);
}

} // namespace
} // namespace vesk::test
