// Installing the missing components from the wizard and re-checking them,
// over the real system configurator, drupd client and model backend and the
// fake pkexec, drup and drupd of setup_install_fixture.hpp.
#include "fake_settings_store.hpp"
#include "setup_install_fixture.hpp"
#include "small_filesystem.hpp"

#include "gnome_fixtures.hpp"
#include "host_fixture.hpp"
#include "platform/gnome/gnome_components.hpp"
#include "platform/host_components.hpp"
#include "platform/input_method.hpp"
#include "adapters/client_settings.hpp"
#include "settings/setting_failure.hpp"

#include <cerrno>
#include <iostream>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST_F(SetupInstallTest, OnePromptPutsABareMachineInPlaceAndTheSetUpFollowsByItself) {
  components->entries = {ibus(Kind::NotSetUp), hud_host(Kind::NotSetUp)};
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  const std::size_t from = onboarding_lines().size();
  timer->hold(delays.advance_delay);
  click_install(*wizard);
  // The set-up run succeeds on the step, which moves on after the pause.
  ASSERT_TRUE(iterate_until([&] { return timer->waits(delays.advance_delay); }, 30s))
      << ::testing::PrintToString(lines_since(from));
  drain();
  EXPECT_EQ(tag(*wizard), "components");
  ASSERT_TRUE(timer->expire(delays.advance_delay));
  ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 5s));
  EXPECT_EQ(std::ranges::count(timer->asked(), SteerableTimer::Asked{delays.advance_delay, false}),
            1);

  EXPECT_EQ(pkexec_runs(), 1);
  EXPECT_THAT(pkexec.arguments(), ::testing::StartsWith("<" + vesk_config + "><--set-up>"));
  EXPECT_THAT(file_lines(dir / "drup.log"),
              ElementsAre("<set><system><experimental.user-daemons=true>",
                          "<install><--edge><vesk>", "<install><--edge><vesk-parakeet>",
                          "<connect><vesk:backend><vesk-parakeet:provider>"));
  EXPECT_EQ(components->set_ups, (std::vector<std::string>{"ibus", "hud-host"}));
  // The set-up run restarted the daemon without a second prompt.
  EXPECT_THAT(file_lines(dir / "systemctl.log"), ElementsAre(HasSubstr("restart")));

  std::vector<std::string> lines = lines_since(from);
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("assessment: "); });
  EXPECT_THAT(lines,
              ElementsAre("install: installing every missing component",
                          "set-up: SetUpPlan { flag: true, installs: [\"vesk\", "
                          "\"vesk-parakeet\"], connect: Some(\"vesk-parakeet\") } under "
                          "one prompt",
                          "set-up: done", "desktop: enabling ibus", "desktop: enabled ibus",
                          "desktop: enabling hud-host", "desktop: enabled hud-host",
                          "install: done", "setup: checking the connections and drupd",
                          "setup: restarting drup.vesk.vesk.service",
                          "setup: the daemon did not claim its name in time", "setup: done"));
  EXPECT_TRUE(toasts(*wizard).empty());
  close(*wizard);
}

// XFCE's own components over the host-components tests' session files and
// a runner that records each command and does what it stands for: im-config
// chooses IBus for the next login, systemd-run starts the HUD host.
class RecordingRunner final : public CommandRunner {
public:
  explicit RecordingRunner(HostFiles& files) : files_(files) {}
  std::vector<std::string> calls;
  // A run of this executable waits at `gate` before it does its work.
  std::string held;
  TaskGate gate;

  Task<CommandResult> run_command(CommandRequest request, CancellationToken) override {
    std::string line = request.executable;
    for (const std::string& argument : request.arguments)
      line += " " + argument;
    calls.push_back(line);
    if (request.executable == held)
      co_await gate.pass();
    if (request.executable == "im-config")
      files_.write("home/.xinputrc", "run_im ibus\n");
    if (request.executable == "systemd-run")
      files_.add_process("vesk-hud-host");
    co_return CommandResult(CommandOutput{});
  }

private:
  HostFiles& files_;
};

TEST_F(SetupInstallTest, OnXfceIBusIsChosenBeforeTheHudHostStarts) {
  HostFiles files;
  files.install_ibus();
  files.install_im_config();
  files.write(
      "xdg1/autostart/com.halvaren.Vesk.HudHost.desktop",
      "[Desktop Entry]\nType=Application\nName=Vesk HUD host\nExec=/usr/bin/vesk-hud-host\n");
  auto recording = std::make_shared<RecordingRunner>(files);
  host_components =
      std::make_shared<HostComponents>(HostDesktop::Xfce, recording, files.environment);
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  const std::size_t from = onboarding_lines().size();
  click_install(*wizard);
  ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 30s))
      << ::testing::PrintToString(lines_since(from));
  EXPECT_EQ(pkexec_runs(), 1);
  ASSERT_EQ(recording->calls.size(), 2u);
  EXPECT_EQ(recording->calls[0], "im-config -n ibus");
  EXPECT_THAT(recording->calls[1], ::testing::StartsWith("systemd-run --user"));
  std::vector<std::string> desktop_lines;
  for (const std::string& line : lines_since(from))
    if (line.starts_with("desktop: "))
      desktop_lines.push_back(line);
  EXPECT_THAT(desktop_lines, ElementsAre("desktop: enabling ibus", "desktop: enabled ibus",
                                         "desktop: enabling com.halvaren.Vesk.HudHost.desktop",
                                         "desktop: enabled com.halvaren.Vesk.HudHost.desktop"));
  // IBus waits for the next login, which the wizard's last assessment says.
  std::vector<std::string> assessments = lines_since(from);
  std::erase_if(assessments,
                [](const std::string& line) { return !line.starts_with("assessment: "); });
  ASSERT_FALSE(assessments.empty());
  EXPECT_THAT(assessments.back(), HasSubstr("InputMethod found, after a re-login"));
  close(*wizard);
}

// On XFCE the wizard closes while IBus is being chosen: that step ends, and
// the HUD host's step after it runs too (never one without the other),
// holding the application until both are done.
TEST_F(SetupInstallTest, OnXfceClosingDuringTheInputMethodStillStartsTheHudHost) {
  for (const char* name : {"daemons", "vesk", "vesk-parakeet", "connected-vesk-parakeet"})
    put(name);
  HostFiles files;
  files.install_ibus();
  files.install_im_config();
  files.write(
      "xdg1/autostart/com.halvaren.Vesk.HudHost.desktop",
      "[Desktop Entry]\nType=Application\nName=Vesk HUD host\nExec=/usr/bin/vesk-hud-host\n");
  auto recording = std::make_shared<RecordingRunner>(files);
  recording->held = "im-config";
  host_components =
      std::make_shared<HostComponents>(HostDesktop::Xfce, recording, files.environment);
  const SetupAssessment assessment = assess();
  ASSERT_THAT(missing_components(assessment), ElementsAre(C::InputMethod, C::StatusSurface));
  DesktopComponentStatus ibus_at_end, hud_host_at_end;
  install_then_close(
      assessment, [&] { return recording->gate.waiting() == 1; }, [&] { recording->gate.open(); },
      [&] {
        ibus_at_end = check_xfce_input_method(files.environment);
        hud_host_at_end = check_hud_host_autostart(files.environment);
      });
  EXPECT_EQ(pkexec_runs(), 0);
  ASSERT_EQ(recording->calls.size(), 2u);
  EXPECT_EQ(recording->calls[0], "im-config -n ibus");
  EXPECT_THAT(recording->calls[1], ::testing::StartsWith("systemd-run --user"));
  EXPECT_EQ(ibus_at_end, DesktopComponentStatus::of(Kind::ActiveAfterLogin)) << "IBus is chosen";
  EXPECT_EQ(hud_host_at_end, DesktopComponentStatus::of(Kind::Active)) << "the HUD host runs";
}

// GNOME's own component over a scripted shell that does not know the
// extension it is asked to enable.
TEST_F(SetupInstallTest, OnGnomeARefusedEnableEndsTheRunWithTheIndicatorsReport) {
  TempDir first_system, second_system, user;
  write_file(second_system / "gnome-shell" / "extensions" / shell_extension_uuid / "metadata.json",
             "{}\n");
  SchemaFixture schemas({"org.gnome.shell.gschema.xml"});
  KeyfileSettings settings({}, "[org/gnome/shell]\nenabled-extensions=@as []\n");
  FakeShell shell;
  shell.answer_info({system_extension(2, true)});
  shell.answer_enable(false);
  host_components = std::make_shared<GnomeComponents>(
      GnomeShellPlaces{{first_system.path(), second_system.path()},
                       user.path(),
                       retain(schemas.source()),
                       retain(settings.backend())},
      300ms);
  const SetupAssessment before = assess();
  ASSERT_EQ(before.back(), SetupPair(C::StatusSurface, S::Missing));
  std::shared_ptr<SetupWizard> wizard = open(before, fixed_language_lookup({"en_US"}));
  const std::size_t from = onboarding_lines().size();
  click_install(*wizard);
  // The install fails on the surface, so no set-up run follows it.
  ASSERT_TRUE(iterate_until([&] { return !busy(*wizard); }, 30s));
  settle();
  EXPECT_EQ(shell.count(std::string("EnableExtension ") + shell_extension_uuid), 1);
  EXPECT_THAT(lines_since(from),
              ::testing::Contains(::testing::StartsWith(std::string("desktop: ") +
                                                        shell_extension_uuid + " failed: ")));
  EXPECT_THAT(toasts(*wizard), ElementsAre("Setting up the dictation indicator failed"));
  const std::string details = report(*wizard);
  EXPECT_THAT(details, HasSubstr("org.gnome.Shell.Extensions.EnableExtension"));
  EXPECT_THAT(details, HasSubstr("gnome-shell does not know vesk@halvaren.com"));
  EXPECT_EQ(tag(*wizard), "components");
  close(*wizard);
}

TEST_F(SetupInstallTest, APartialMachineGetsOnlyWhatItMisses) {
  struct Case {
    const char* name;
    std::vector<const char*> present;
    std::vector<RecordingComponents::Entry> desktop;
    std::vector<std::string> languages;
    const char* plan; // null: no prompt at all
    std::vector<std::string> drup_calls;
    std::vector<std::string> set_ups;
  };
  const std::vector<Case> cases = {
      {"the daemons on and the app in place",
       {"daemons", "vesk"},
       {},
       {"en_US"},
       "SetUpPlan { flag: false, installs: [\"vesk-parakeet\"], connect: Some(\"vesk-parakeet\") }",
       {"<install><--edge><vesk-parakeet>", "<connect><vesk:backend><vesk-parakeet:provider>"},
       {}},
      {"Chinese",
       {},
       {},
       {"zh_CN"},
       "SetUpPlan { flag: true, installs: [\"vesk\", \"vesk-funasr\"], connect: "
       "Some(\"vesk-funasr\") }",
       {"<set><system><experimental.user-daemons=true>", "<install><--edge><vesk>",
        "<install><--edge><vesk-funasr>", "<connect><vesk:backend><vesk-funasr:provider>"},
       {}},
      {"only the status surface",
       {"daemons", "vesk", "vesk-parakeet", "connected-vesk-parakeet"},
       {hud_host(Kind::NotRunning)},
       {"en_US"},
       nullptr,
       {},
       {"hud-host"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    std::filesystem::remove(dir / "drup.log");
    std::filesystem::remove(dir / "pkexec.runs");
    for (const char* name : c.present)
      put(name);
    components->entries = c.desktop;
    components->set_ups.clear();
    std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup(c.languages));
    const std::size_t from = onboarding_lines().size();
    click_install(*wizard);
    ASSERT_TRUE(iterate_until([&] { return logged_since(from, "install: done"); }, 30s));
    const std::vector<std::string> lines = lines_since(from);
    EXPECT_EQ(pkexec_runs(), c.plan ? 1 : 0);
    if (c.plan) {
      EXPECT_THAT(lines,
                  ::testing::Contains(std::string("set-up: ") + c.plan + " under one prompt"));
    }
    EXPECT_EQ(file_lines(dir / "drup.log"), c.drup_calls);
    EXPECT_EQ(components->set_ups, c.set_ups);
    EXPECT_THAT(lines, ::testing::Contains("install: done"));
    close(*wizard);
  }

  // Without a language answer the button does nothing. The machine is bare,
  // as the assessment says: a re-read on the window's activation finds what
  // it found, and starts no set-up run of its own.
  std::filesystem::remove_all(state);
  std::filesystem::create_directories(state);
  std::filesystem::remove(dir / "pkexec.runs");
  components->entries.clear();
  GatedLanguageLookup gated = gated_language_lookup({"en_US"});
  std::shared_ptr<SetupWizard> wizard =
      open({{C::UserDaemons, S::Missing}, {C::Vesk, S::Missing}, {C::Model, S::Missing}},
           std::move(gated.lookup), nullptr, false);
  const std::size_t from = onboarding_lines().size();
  click_install(*wizard);
  drain();
  EXPECT_FALSE(busy(*wizard));
  // Meanwhile a re-read of the components (the window taking focus) may log
  // its assessment, and an earlier case's set-up run its daemon wait; the
  // button itself may start no install and no set-up.
  for (const std::string& line : lines_since(from)) {
    EXPECT_FALSE(line.starts_with("install:") || line.starts_with("set-up:")) << line;
  }
  EXPECT_EQ(pkexec_runs(), 0);
  close(*wizard);
  gated.gate.release();
}

TEST_F(SetupInstallTest, ThePercentageOnlyRisesAndTheMainLoopRunsWhileThePromptIsOpen) {
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  // drupd's total is below the expected bytes, which then bound it.
  const std::uint64_t expected = 775'593'984;
  const std::uint64_t total = 500'000'000;
  {
    std::lock_guard lock(mutex);
    for (std::uint64_t percent : {10, 40, 30})
      change_answers.push_back(
          "[" + download_change("vesk-parakeet", (expected * percent + 99) / 100, total) + "]");
  }
  hold_pkexec();
  // A 10 ms timer keeps firing while pkexec holds the prompt open.
  int ticks = 0;
  const guint ticker = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  std::vector<std::string> shown;
  click_install(*wizard);
  const auto seen = [&] {
    const std::string text = status_text(*wizard);
    if (shown.empty() || shown.back() != text)
      shown.push_back(text);
    std::lock_guard lock(mutex);
    return change_polls >= 5;
  };
  ASSERT_TRUE(iterate_until(seen, 10s));
  const int ticks_while_held = ticks;
  EXPECT_GE(ticks_while_held, 10);
  EXPECT_EQ(pkexec_runs(), 1);
  EXPECT_THAT(shown, ::testing::IsSupersetOf({"Installing speech-to-text model (10%)",
                                              "Installing speech-to-text model (40%)"}));
  EXPECT_THAT(shown, ::testing::Not(::testing::Contains("Installing speech-to-text model (30%)")));
  EXPECT_EQ(status_text(*wizard), "Installing speech-to-text model (40%)");
  EXPECT_TRUE(gtk_spinner_get_spinning(get_components_status_spinner(wizard->components_step())));
  GCharPtr differs(gtk_test_accessible_check_property(
      GTK_ACCESSIBLE(get_components_install_button(wizard->components_step()).get()),
      GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Installing speech-to-text model (40%)"));
  EXPECT_FALSE(differs) << differs.get();
  // Every widget the step sets, while the model downloads at 40%.
  EXPECT_EQ(step_widgets(*wizard), (StepWidgets{"Installing…", true, true, false, true, false,
                                                "Installing speech-to-text model (40%)", true,
                                                false, false, false, false}));

  const std::size_t from = onboarding_lines().size();
  ASSERT_TRUE(release_pkexec());
  ASSERT_TRUE(iterate_until([&] { return logged_since(from, "install: done"); }, 30s));
  g_source_remove(ticker);
  close(*wizard);
}

TEST_F(SetupInstallTest, EachFailureHasItsToastAndReportAndStopsTheRun) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* toast; // null: none
    std::vector<const char*> report_parts;
    const char* log;
    std::vector<std::string> set_ups;
  };
  const std::vector<Case> cases = {
      {"dismissed",
       [&] { set_pkexec_tail("exit 126\n"); },
       nullptr,
       {},
       "set-up: the prompt was dismissed",
       {}},
      {"denied",
       [&] {
         set_pkexec_tail(
             "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n");
       },
       "Could not let Vesk run in the background",
       {"pkexec", "Not authorized"},
       "set-up: UserDaemons failed: authorization denied:",
       {}},
      {"the app's install",
       [&] { put("fail-vesk"); },
       "Installing the Dictation app failed",
       {"drup", "install", "cannot install vesk: store unreachable"},
       "set-up: Vesk failed: privileged configuration failed:",
       {}},
      {"the model's install",
       [&] { put("fail-vesk-parakeet"); },
       "Installing the speech-to-text model failed",
       {"drup", "vesk-parakeet", "cannot install vesk-parakeet: store unreachable"},
       "set-up: Model failed: privileged configuration failed:",
       {}},
      {"IBus",
       [&] {
         components->entries[0].refusal = DesktopComponentError::step_failed(
             "ibus-daemon --xim --daemonize", "ibus-daemon: cannot start", FailedStepKind::Command);
       },
       "Setting up the input method failed",
       {"ibus-daemon", "cannot start"},
       "desktop: ibus failed: privileged configuration failed:",
       {"ibus"}},
      // What Debian 12's IBus (1.5.27) answers on KDE, whole and as it was
      // said, and im-config's refusal with the home as the report shows it.
      {"IBus on KDE",
       [&] {
         components->entries[0].refusal = DesktopComponentError::step_failed(
             "ibus start --type kde-wayland",
             "command exited with status 1: type argument must be \"direct\" or \"systemd\"",
             FailedStepKind::Command);
       },
       "Setting up the input method failed",
       {"Executable: ibus\nArguments: start --type kde-wayland\n",
        "Message: command exited with status 1: type argument must be \"direct\" or "
        "\"systemd\""},
       "desktop: ibus failed: privileged configuration failed:",
       {"ibus"}},
      {"im-config",
       [&] {
         components->entries[0].refusal = DesktopComponentError::step_failed(
             "im-config",
             "im-config did not choose IBus: E: Configuration in " + std::string(g_get_home_dir()) +
                 "/.xinputrc is manually managed. Doing nothing.",
             FailedStepKind::Command);
       },
       "Setting up the input method failed",
       {"Executable: im-config\n",
        "Message: im-config did not choose IBus: E: Configuration in ~/.xinputrc is manually "
        "managed. Doing nothing."},
       "desktop: ibus failed: privileged configuration failed:",
       {"ibus"}},
      {"the shell extension",
       [&] {
         components->entries[1].refusal = DesktopComponentError::step_failed(
             "org.gnome.Shell.Extensions.EnableExtension", "the extension is not allowed",
             FailedStepKind::DBusCall);
       },
       "Setting up the dictation indicator failed",
       {"org.gnome.Shell.Extensions.EnableExtension", "the extension is not allowed"},
       "desktop: hud-host failed: privileged configuration failed:",
       {"ibus", "hud-host"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    std::filesystem::remove(dir / "drup.log");
    set_pkexec_tail("");
    components->entries = {ibus(Kind::NotSetUp), hud_host(Kind::NotSetUp)};
    components->set_ups.clear();
    c.arrange();
    std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
    const std::size_t from = onboarding_lines().size();
    click_install(*wizard);
    // A failed or dismissed install starts no set-up run after it.
    ASSERT_TRUE(iterate_until([&] { return !busy(*wizard); }, 30s));
    settle();
    const std::vector<std::string> lines = lines_since(from);
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(c.log)));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains("install: done")));
    EXPECT_EQ(components->set_ups, c.set_ups) << "no later component is attempted";
    // No install is shown as under way any more.
    EXPECT_NE(read_install_button_text(wizard->components_step()), "Installing…");
    EXPECT_FALSE(gtk_widget_get_visible(
        GTK_WIDGET(get_components_status_spinner(wizard->components_step()).get())));
    if (!c.toast) {
      EXPECT_TRUE(toasts(*wizard).empty());
      // The offer is back.
      EXPECT_EQ(read_install_button_text(wizard->components_step()), "Install all components");
      EXPECT_EQ(tag(*wizard), "components");
      EXPECT_EQ(step_report(*wizard), "no Details");
    } else {
      EXPECT_THAT(toasts(*wizard), ElementsAre(c.toast));
      const std::string details = report(*wizard);
      for (const char* part : c.report_parts)
        EXPECT_THAT(details, HasSubstr(part));
      // Once the toast is gone the step still names the failure, and its
      // Details open the same report.
      dismiss_toasts(*wizard);
      EXPECT_EQ(status_text(*wizard), c.toast);
      EXPECT_TRUE(gtk_widget_get_visible(
          GTK_WIDGET(get_components_status_warning(wizard->components_step()).get())));
      EXPECT_EQ(step_report(*wizard), details);
      EXPECT_EQ(read_install_button_text(wizard->components_step()), "Install all components");
      if (std::string(c.name) == "the model's install")
        shoot_each_look(GTK_WINDOW(wizard->onboarding_window()), "failure-model-install");
    }
    close(*wizard);
  }
}

// Scrolls every scrolled window under `root` to its end, where a toast
// would lie over the last lines.
void scroll_to_the_end(GtkWidget* root) {
  for (GtkWidget* scrolled : find_widgets(root, [](GtkWidget* widget) {
         return GTK_IS_SCROLLED_WINDOW(widget) && gtk_widget_get_mapped(widget);
       })) {
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment));
  }
}

// A failed install, as a phone's window and large text show it: 900 and
// 360 pixels wide at the text scales 1 and 1.5, for the model's install and
// for IBus that KDE's Wayland session cannot start. The step keeps the
// failure on its status line with its Details; the toast lies over none of
// the step's text, status or buttons (scrolled to the end, where the toast
// stands), and it goes by itself, leaving the step's line and Details.
TEST_F(SetupInstallTest, AFailedInstallsToastLeavesTheStepsTextStatusAndDetailsInView) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* toast;
    const char* status; // how the status line starts
  } cases[] = {
      {"failure-model-install",
       [&] {
         put("fail-vesk-parakeet");
         components->entries = {ibus(Kind::NotSetUp), hud_host(Kind::NotSetUp)};
       },
       "Installing the speech-to-text model failed", "Installing the speech-to-text model failed"},
      {"failure-ibus-kde-wayland",
       [&] {
         // With the model still to install, Install runs, and IBus refuses
         // after the plan.
         put("daemons");
         RecordingComponents::Entry input = ibus(Kind::NotRunning);
         input.obstacle = SetUpObstacle::KwinCannotStartIbus;
         input.refusal = DesktopComponentError::step_failed(
             "ibus start --type kde-wayland",
             "command exited with status 1: type argument must be \"direct\" or \"systemd\"",
             FailedStepKind::Command);
         components->entries = {input, hud_host(Kind::Active)};
       },
       "Setting up the input method failed", "Setting up the input method failed. "},
  };
  int dpi = 0;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi, nullptr);
  bool waited_for_the_time_out = false;
  for (const auto& c : cases)
    for (const int width : {900, 360})
      for (const double scale : {1.0, 1.5}) {
        const std::string name = std::string(c.name) + "-" + std::to_string(width) +
                                 (scale > 1 ? "-large-text" : "-normal-text");
        SCOPED_TRACE(name);
        std::filesystem::remove_all(state);
        std::filesystem::create_directories(state);
        components->set_ups.clear();
        c.arrange();
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", static_cast<int>(96 * 1024 * scale),
                     nullptr);
        std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
        GtkWindow* window = GTK_WINDOW(wizard->onboarding_window());
        gtk_window_set_default_size(window, width, 600);
        ASSERT_TRUE(present_and_wait(window));
        click_install(*wizard);
        ASSERT_TRUE(iterate_until([&] { return !busy(*wizard) && !toasts(*wizard).empty(); }, 30s));
        EXPECT_THAT(toasts(*wizard), ElementsAre(c.toast));
        // The toast, shown whole; the toast holds still while the test
        // looks (as a pointer resting on it would hold it).
        GtkWidget* toast = nullptr;
        ASSERT_TRUE(iterate_until([&] {
          toast = find_widget(GTK_WIDGET(window), is_toast_widget);
          GtkWidget* shown = toast ? gtk_widget_get_ancestor(toast, GTK_TYPE_REVEALER) : nullptr;
          return shown && gtk_revealer_get_child_revealed(GTK_REVEALER(shown));
        }));
        settle(50ms, 300ms);
        scroll_to_the_end(GTK_WIDGET(window));
        settle(50ms, 300ms);
        EXPECT_THAT(status_text(*wizard), ::testing::StartsWith(c.status));
        GtkWidget* details =
            GTK_WIDGET(get_components_status_details(wizard->components_step()).get());
        EXPECT_TRUE(gtk_widget_get_mapped(details));
        EXPECT_THAT(widgets_under_toasts(GTK_WIDGET(window)), IsEmpty());
        int minimum = 0;
        gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr,
                           nullptr, nullptr);
        EXPECT_LE(minimum, width) << "the window asks for more than the screen has";
        shoot_each_scheme(GTK_WIDGET(window), name);
        if (!waited_for_the_time_out) {
          // The step keeps the failure: its toast goes by itself, and the
          // line and its Details stay.
          waited_for_the_time_out = true;
          EXPECT_TRUE(iterate_until([&] { return toasts(*wizard).empty(); }, 60s))
              << "the toast stays though the step keeps the failure";
          EXPECT_THAT(status_text(*wizard), ::testing::StartsWith(c.status));
          EXPECT_TRUE(gtk_widget_get_mapped(details));
        }
        close(*wizard);
      }
  g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi, nullptr);
}

// IBus that KWin cannot start: its refusal does not keep the indicator
// from being set up after it, and the step lets the user go on.
TEST_F(SetupInstallTest, AnInputMethodThatCannotBeSetUpHereHoldsBackNeitherTheIndicatorNorNext) {
  for (const char* name : {"daemons", "vesk", "vesk-parakeet", "connected-vesk-parakeet"})
    put(name);
  RecordingComponents::Entry input = ibus(Kind::NotRunning);
  input.obstacle = SetUpObstacle::KwinCannotStartIbus;
  input.refusal = DesktopComponentError::step_failed(
      "ibus start --type kde-wayland",
      "command exited with status 1: type argument must be \"direct\" or \"systemd\"",
      FailedStepKind::Command);
  components->entries = {input, hud_host(Kind::NotSetUp)};
  const SetupAssessment assessment = assess();
  ASSERT_EQ(assessment, (SetupAssessment{{C::UserDaemons, S::Ready},
                                         {C::Vesk, S::Ready},
                                         {C::Model, S::Ready},
                                         {C::InputMethod, S::CannotSetUp},
                                         {C::StatusSurface, S::Missing}}));
  std::shared_ptr<SetupWizard> wizard = open(assessment, fixed_language_lookup({"en_US"}));
  const std::size_t from = onboarding_lines().size();
  click_install(*wizard);
  ASSERT_TRUE(iterate_until([&] { return !busy(*wizard) && !toasts(*wizard).empty(); }, 30s));
  settle();
  EXPECT_EQ(components->set_ups, (std::vector<std::string>{"ibus", "hud-host"}));
  EXPECT_THAT(toasts(*wizard), ElementsAre("Setting up the input method failed"));
  EXPECT_THAT(status_text(*wizard), ::testing::StartsWith("Setting up the input method failed. "));
  // Next, not the install's end, starts the set-up run.
  EXPECT_THAT(lines_since(from),
              ::testing::Not(::testing::Contains("setup: checking the connections and drupd")));
  EXPECT_TRUE(step_widgets(*wizard).next_sensitive);
  EXPECT_TRUE(step_widgets(*wizard).next_suggested);
  close(*wizard);
}

// Closing the wizard while the prompt of its privileged plan is open: the
// install run ends quietly, the plan goes on and holds the application
// until every operation of it has run; then the process ends.
TEST_F(SetupInstallTest, ClosingTheWizardWhileThePromptIsOpenEndsTheProcessAfterThePlan) {
  hold_pkexec();
  std::vector<std::string> drup_at_end;
  install_then_close(
      assess(), [&] { return pkexec_runs() == 1; }, [&] { EXPECT_TRUE(release_pkexec()); },
      [&] { drup_at_end = file_lines(dir / "drup.log"); });
  EXPECT_THAT(drup_at_end,
              ElementsAre("<set><system><experimental.user-daemons=true>",
                          "<install><--edge><vesk>", "<install><--edge><vesk-parakeet>",
                          "<connect><vesk:backend><vesk-parakeet:provider>"));
  EXPECT_EQ(pkexec_runs(), 1);
  // Nothing ran after the plan: the wizard that would go on is gone.
  EXPECT_TRUE(components->set_ups.empty());
  EXPECT_THAT(onboarding_lines(), ::testing::Not(::testing::Contains("set-up: done")));
}

TEST_F(SetupInstallTest, TheReCheckPollsWhileSomethingIsMissingAndDropsAStaleAnswer) {
  put("daemons");
  // The test fires the re-check's timer itself.
  timer->hold(10s);
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  // One assessment per interval, and the timer again after each: drupd's
  // three reads each time.
  const std::size_t before = count_requests("GET /v2/system-info");
  for (std::size_t poll = 1; poll <= 3; ++poll) {
    SCOPED_TRACE(poll);
    ASSERT_TRUE(timer->waits(10s)) << "the interval";
    ASSERT_TRUE(timer->expire(10s));
    ASSERT_TRUE(iterate_until([&] {
      return count_requests("GET /v2/system-info") - before == poll && !wizard->recheck_running() &&
             timer->waits(10s);
    }));
  }
  drain();
  EXPECT_EQ(count_requests("GET /v2/system-info") - before, 3u);
  EXPECT_EQ(count_requests("GET /v2/drups ") - count_requests("GET /v2/connections"), 0u);

  // Leaving the step stops the polling: no timer is left to fire.
  ASSERT_TRUE(iterate_until([&] { return !wizard->recheck_running(); }, 5s));
  EXPECT_TRUE(timer->waits(10s));
  navigation_view_pop(get_onboarding_navigation(wizard->onboarding_window()).get());
  settle();
  ASSERT_EQ(tag(*wizard), "welcome");
  EXPECT_FALSE(timer->waits(10s));
  const std::size_t after_leaving = count_requests("GET /v2/system-info");
  drain();
  EXPECT_LE(count_requests("GET /v2/system-info") - after_leaving, 1u);

  // An answer that arrives after the generation moved on is dropped and a
  // new re-check starts: the install, pressed while a re-check reads, moves
  // it on when its prompt opens.
  click_next(*wizard);
  ASSERT_TRUE(iterate_until([&] { return timer->waits(10s) && !wizard->recheck_running(); }, 5s));
  hold_pkexec();
  const std::size_t from = onboarding_lines().size();
  const std::size_t reads_before = count_requests("GET /v2/system-info");
  {
    std::lock_guard lock(mutex);
    vesk_after_read = true;
    hold_system_info = true;
  }
  ASSERT_TRUE(timer->expire(10s));
  ASSERT_TRUE(
      iterate_until([&] { return count_requests("GET /v2/system-info") > reads_before; }, 5s));
  click_install(*wizard);
  ASSERT_TRUE(iterate_until(
      [&] {
        const auto lines = lines_since(from);
        return std::ranges::any_of(lines, [](const std::string& line) {
          return line.starts_with("set-up: ") && line.ends_with(" under one prompt");
        });
      },
      10s));
  {
    std::lock_guard lock(mutex);
    hold_system_info = false;
  }
  system_info_released.notify_all();
  const auto assessments = [&] {
    std::vector<std::string> lines = lines_since(from);
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("assessment: "); });
    return lines;
  };
  ASSERT_TRUE(iterate_until([&] { return assessments().size() >= 1; }, 5s));
  ASSERT_TRUE(iterate_until([&] { return !wizard->recheck_running(); }, 5s));
  settle();
  // The stale answer (the app still missing) stored nothing; the fresh one did.
  EXPECT_EQ(count_requests("GET /v2/system-info") - reads_before, 2u);
  EXPECT_THAT(assessments(), ElementsAre("assessment: UserDaemons found, Vesk found, Model "
                                         "missing, StatusSurface unavailable (NotInstalled)"));
  ASSERT_TRUE(release_pkexec());
  ASSERT_TRUE(iterate_until([&] { return logged_since(from, "install: done"); }, 30s));
  close(*wizard);
}

TEST_F(SetupInstallTest, TheWindowsActivationReChecksOnlyOnTheStepAndWhenNothingRuns) {
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  GtkWindow* window = GTK_WINDOW(wizard->onboarding_window());
  ASSERT_TRUE(present_and_wait(window));
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(window); }, 5s));
  ASSERT_TRUE(iterate_until([&] { return !wizard->recheck_running(); }, 5s));
  settle();
  const auto reactivate = [&] {
    const std::size_t before = count_requests("GET /v2/system-info");
    g_object_notify(G_OBJECT(window), "is-active");
    iterate_until([&] { return !wizard->recheck_running(); }, 5s);
    settle();
    return count_requests("GET /v2/system-info") - before;
  };
  EXPECT_EQ(reactivate(), 1u);
  navigation_view_pop(get_onboarding_navigation(wizard->onboarding_window()).get());
  settle();
  EXPECT_EQ(reactivate(), 0u) << "on another step";
  // Back on the step, with the install's prompt held open. (That no set-up
  // run is interrupted is the flow's table: wizard_flow_test.)
  click_next(*wizard);
  settle();
  ASSERT_EQ(tag(*wizard), "components");
  ASSERT_TRUE(iterate_until([&] { return !wizard->recheck_running(); }, 5s));
  hold_pkexec();
  const std::size_t from = onboarding_lines().size();
  click_install(*wizard);
  ASSERT_TRUE(iterate_until([&] { return pkexec_runs() == 1; }, 10s));
  EXPECT_EQ(reactivate(), 0u) << "while an install runs";
  ASSERT_TRUE(release_pkexec());
  ASSERT_TRUE(iterate_until([&] { return logged_since(from, "install: done"); }, 30s));
  close(*wizard);
}

TEST_F(SetupInstallTest, NoReCheckRunsWhileTheInstallRuns) {
  // Longer than the test: only the wizard may end the re-check's delay.
  timer->hold(10s);
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  ASSERT_TRUE(timer->waits(10s));
  hold_pkexec();
  click_install(*wizard);
  ASSERT_TRUE(iterate_until([&] { return pkexec_runs() == 1; }, 10s));
  EXPECT_FALSE(timer->waits(10s));
  settle();
  // No timer is left to fire, and nothing else starts a re-check.
  const std::size_t before = count_requests("GET /v2/system-info");
  drain();
  EXPECT_EQ(count_requests("GET /v2/system-info"), before);
  const std::size_t from = onboarding_lines().size();
  ASSERT_TRUE(release_pkexec());
  ASSERT_TRUE(iterate_until([&] { return logged_since(from, "install: done"); }, 30s));
  close(*wizard);
}

TEST_F(SetupInstallTest, AModelInstallStartedElsewhereIsFollowedOnlyWithTheDaemonsOn) {
  put("vesk");
  const std::string running =
      "[" + download_change("vesk-parakeet", 387'796'992, 775'593'984) + "]";

  // The user daemons off: nothing adopted.
  {
    std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
    {
      std::lock_guard lock(mutex);
      change_answers.assign(5, running);
    }
    const int polls_before = changes_polled();
    const std::size_t reads = count_requests("GET /v2/system-info");
    fire_recheck();
    // The re-check starts on the next turn and reads drupd on its thread:
    // it has answered once it read the features and no longer runs.
    ASSERT_TRUE(iterate_until(
        [&] { return count_requests("GET /v2/system-info") > reads && !wizard->recheck_running(); },
        5s));
    settle();
    EXPECT_NE(read_install_button_text(wizard->components_step()), "Installing…");
    EXPECT_THAT(status_text(*wizard), ::testing::Not(HasSubstr("Installing")));
    EXPECT_EQ(changes_polled(), polls_before) << "no changes read";
    close(*wizard);
  }

  put("daemons");
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  {
    std::lock_guard lock(mutex);
    change_answers.assign(1, running);
    const std::string change = download_change("vesk-parakeet", 387'796'992, 775'593'984);
    change_reads = {change, change,
                    R"({"id":"7","kind":"install-drup","ready":true,"status":"Done",)"
                    R"("summary":"Install \"vesk-parakeet\" drup","tasks":[]})"};
  }
  const std::size_t from = onboarding_lines().size();
  fire_recheck();
  // The followed install shows as under way.
  ASSERT_TRUE(iterate_until(
      [&] { return read_install_button_text(wizard->components_step()) == "Installing…"; }, 5s));
  ASSERT_TRUE(iterate_until(
      [&] { return status_text(*wizard) == "Installing speech-to-text model (50%)"; }, 5s));
  put("vesk-parakeet");
  put("connected-vesk-parakeet");
  // Right after the change ended its component still counts as missing,
  // shown as installing, until the re-check that follows answers (its
  // reads take more than the one turn of the loop that logged the end).
  std::optional<StepWidgets> at_end;
  ASSERT_TRUE(iterate_until(
      [&] {
        if (!logged_since(from, "install: vesk-parakeet installed"))
          return false;
        at_end = step_widgets(*wizard);
        return true;
      },
      10s));
  EXPECT_EQ(at_end,
            (StepWidgets{"Installing…", true, false, true, false, false,
                         "Installing speech-to-text model", true, false, false, false, false}));
  EXPECT_THAT(lines_since(from), ::testing::Contains("install: following change 7 installing "
                                                     "vesk-parakeet"));
  // The re-check after it finds the set-up complete and runs the set-up by itself.
  ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 10s));
  EXPECT_EQ(pkexec_runs(), 0);
  close(*wizard);
}

TEST_F(SetupInstallTest, TheSetUpStartsByItselfOnceCompleteButNotWhileTheSurfaceIsMissing) {
  for (const bool surface_missing : {true, false}) {
    SCOPED_TRACE(surface_missing ? "status surface missing" : "status surface in place");
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    components->entries = {hud_host(surface_missing ? Kind::NotRunning : Kind::Active)};
    std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
    // Installed meanwhile by some other way.
    for (const char* name : {"daemons", "vesk", "vesk-parakeet", "connected-vesk-parakeet"})
      put(name);
    const std::size_t from = onboarding_lines().size();
    ASSERT_TRUE(iterate_until([&] { return !wizard->recheck_running(); }, 5s));
    const std::size_t reads = count_requests("GET /v2/system-info");
    fire_recheck();
    ASSERT_TRUE(iterate_until(
        [&] { return count_requests("GET /v2/system-info") > reads && !wizard->recheck_running(); },
        5s));
    if (surface_missing) {
      // A set-up started by the re-check's answer would have logged by now.
      drain();
      EXPECT_THAT(lines_since(from),
                  ::testing::Not(::testing::Contains(::testing::StartsWith("setup: "))));
      EXPECT_EQ(tag(*wizard), "components");
    } else {
      EXPECT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 10s));
      EXPECT_THAT(lines_since(from), ::testing::Contains("setup: done"));
    }
    close(*wizard);
  }
}

// A run the step would start by itself once the install is done finds
// another change (a model switch from the main window) holding the
// application's gate: the step says to wait and starts nothing, and it
// shows every component installed with Next suggested, which starts the
// run once the other change has ended.
TEST_F(SetupInstallTest, AnAutomaticRunThatMustWaitLeavesNextToStartIt) {
  for (const char* name : {"daemons", "vesk", "vesk-parakeet", "connected-vesk-parakeet"})
    put(name);
  components->entries = {hud_host(Kind::NotRunning)};
  operations = std::make_shared<OperationTracker>();
  std::optional<BegunOperation> other = operations->begin(SwitchingModel{});
  ASSERT_TRUE(other);
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  const std::size_t from = onboarding_lines().size();
  click_install(*wizard);
  ASSERT_TRUE(iterate_until([&] { return logged_since(from, "install: done"); }, 30s));
  EXPECT_TRUE(iterate_until([&] {
    return toasts(*wizard) == std::vector<std::string>{"Wait for the current change to finish."};
  }));
  settle();
  EXPECT_THAT(lines_since(from),
              ::testing::Not(::testing::Contains(::testing::StartsWith("setup: "))));
  const StepWidgets shown = step_widgets(*wizard);
  EXPECT_EQ(shown.caption, "Installed");
  EXPECT_TRUE(shown.next_sensitive);
  EXPECT_TRUE(shown.next_suggested);
  EXPECT_EQ(tag(*wizard), "components");
  shoot_each_look(GTK_WINDOW(wizard->onboarding_window()), "components-run-must-wait");

  operations->finish(other->id);
  dismiss_toasts(*wizard);
  click_next(*wizard);
  EXPECT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 10s));
  EXPECT_TRUE(logged_since(from, "setup: done"));
  close(*wizard);
}

// A run the step starts by itself (here once a re-check found the set-up
// complete) moves on only after the advance delay: leaving the step in the
// pause drops it, and Next in it moves on at once.
TEST_F(SetupInstallTest, LeavingTheStepCancelsTheDelayedAdvanceAndNextSkipsIt) {
  // Longer than the test: the advance could only come from the timer the
  // step's leaving must have cancelled.
  delays.advance_delay = 1h;
  for (const bool leave : {true, false}) {
    SCOPED_TRACE(leave ? "leaving the step" : "Next in the pause");
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    components->entries = {hud_host(Kind::Active)};
    std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
    for (const char* name : {"daemons", "vesk", "vesk-parakeet", "connected-vesk-parakeet"})
      put(name);
    ASSERT_TRUE(iterate_until([&] { return !wizard->recheck_running(); }, 5s));
    fire_recheck();
    ASSERT_TRUE(iterate_until([&] { return timer->waits(1h); }, 10s));
    EXPECT_EQ(tag(*wizard), "components");
    if (leave) {
      navigation_view_pop(get_onboarding_navigation(wizard->onboarding_window()).get());
      settle();
      EXPECT_FALSE(timer->waits(1h));
      drain();
      EXPECT_EQ(tag(*wizard), "welcome");
    } else {
      click_next(*wizard);
      settle();
      EXPECT_EQ(tag(*wizard), "shortcut");
      EXPECT_FALSE(timer->waits(1h));
    }
    close(*wizard);
  }
}

// After an install that connected the model, the user's language is written
// for Whisper unless the user chose one.
TEST_F(SetupInstallTest, SpokenLanguageIsWrittenOnlyForWhisperAndOnlyWhenTheUserChoseNone) {
  const auto chosen = [](FakeSettingsStore& store) {
    ASSERT_TRUE(store.set_setting("language", SettingValue::text("de")));
  };
  const auto nothing = [](FakeSettingsStore&) {};
  const struct {
    const char* name;
    std::vector<std::string> languages;
    bool store;
    std::function<void(FakeSettingsStore&)> prepare;
    std::optional<std::string> line;
    std::optional<std::string> written;
  } cases[] = {
      {"Bengali is set", {"bn_IN"}, true, nothing, "spoken language: set to bn", "bn"},
      {"a user value is kept",
       {"bn_IN"},
       true,
       chosen,
       "spoken language: kept the user's choice",
       "de"},
      {"FunASR needs no language", {"zh_CN"}, true, nothing, std::nullopt, std::nullopt},
      {"a code outside Whisper's", {"fy_NL"}, true, nothing, std::nullopt, std::nullopt},
      {"no store", {"bn_IN"}, false, nothing, std::nullopt, std::nullopt},
      {"a failing store",
       {"bn_IN"},
       true,
       [](FakeSettingsStore& store) {
         store.refusals.emplace("language", SettingsStoreError::not_writable("language"));
       },
       "spoken language: not set: " + SettingsStoreError::not_writable("language").message(),
       std::nullopt},
      {"a store that cannot say",
       {"bn_IN"},
       true,
       [](FakeSettingsStore& store) { store.user_value_errors.insert("language"); },
       "spoken language: not set: " + SettingsStoreError::unknown_key("language").message(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    auto store = std::make_shared<FakeSettingsStore>();
    c.prepare(*store);
    settings_store = c.store ? store : nullptr;
    std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup(c.languages));
    const std::size_t from = onboarding_lines().size();
    click_install(*wizard);
    ASSERT_TRUE(iterate_until([&] { return logged_since(from, "install: done"); }, 30s));
    std::vector<std::string> spoken = lines_since(from);
    std::erase_if(spoken,
                  [](const std::string& line) { return !line.starts_with("spoken language: "); });
    if (c.line) {
      EXPECT_THAT(spoken, ElementsAre(*c.line));
    } else {
      EXPECT_TRUE(spoken.empty()) << ::testing::PrintToString(spoken);
    }
    auto value = store->get_setting("language");
    const std::optional<std::string> written =
        value && value->if_text() ? std::optional<std::string>(*value->if_text()) : std::nullopt;
    EXPECT_EQ(written, c.written);
    close(*wizard);
  }
}

// The spoken language written after Whisper's install into a settings file,
// shared with other programs, on a small file system that cannot take it:
// the file keeps every byte, the log says why, and the wizard's failure
// toast says that the language was not saved and why, with the file and the
// system's error in its Details.
TEST_F(SetupInstallTest, ASpokenLanguageTheDiskCannotStoreIsToldAndLeavesTheFileByteForByte) {
  const std::filesystem::path folder = dir / "config/glib-2.0/settings";
  const std::filesystem::path file = folder / "keyfile";
  const std::string before = keyfile_among_others("[org/other/first]\nkey=1\n", 12177);
  const std::string config = (dir / "config").string();
  const EnvironmentLookup environment = [config](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "GSETTINGS_BACKEND")
      return std::string("keyfile");
    if (std::string_view(name) == "XDG_CONFIG_HOME")
      return config;
    return std::nullopt;
  };
  for (const DiskFault& fault : disk_faults()) {
    SCOPED_TRACE(fault.name);
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    auto disk = SmallFilesystem::mount(folder.parent_path(), 8);
    if (!disk)
      GTEST_SKIP() << disk.error();
    std::filesystem::create_directories(folder);
    write_file(file, before);
    auto store = open_settings_store_from(g_settings_schema_source_get_default(), environment);
    ASSERT_TRUE(store) << store.error().message();
    settings_store = std::shared_ptr<SettingsStore>(std::move(*store));
    if (auto made = fault.apply(**disk, folder); !made) {
      std::cout << "skipped " << fault.name << ": " << made.error() << "\n";
      settings_store.reset();
      continue;
    }
    std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"bn_IN"}));
    const std::size_t from = onboarding_lines().size();
    click_install(*wizard);
    ASSERT_TRUE(iterate_until([&] { return logged_since(from, "install: done"); }, 30s));
    const SettingsStoreError error = SettingsStoreError::unwritable(file.string(), fault.code);
    EXPECT_THAT(lines_since(from),
                ::testing::Contains("spoken language: not set: " + error.message()));
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(settings_store->get_setting("language"), SettingValue::text(""));
    const std::string heading =
        "Could not save the spoken language: " + settings_file_write_reason(fault.code);
    ASSERT_TRUE(iterate_until([&] { return !toasts(*wizard).empty(); }));
    EXPECT_THAT(toasts(*wizard), ElementsAre(heading));
    if (&fault == &disk_faults().front())
      shoot_each_look(GTK_WINDOW(wizard->onboarding_window()), "wizard-language-not-saved");
    auto report =
        open_failure_details(GTK_WIDGET(get_onboarding_overlay(wizard->onboarding_window()).get()),
                             GTK_WINDOW(wizard->onboarding_window()));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->heading, heading);
    EXPECT_EQ(report->summary,
              "The setting keeps its stored value: " + settings_file_write_failure(fault.code) +
                  ". Nothing in the file changed.");
    EXPECT_EQ(report->details, "Setting: language\nMessage: " + error.message());
    gtk_window_destroy(report->dialog);
    report.reset();
    close(*wizard);
    settings_store.reset();
    drain();
  }
}

TEST_F(SetupInstallTest, AnUnreadableSetUpSaysSoAndStillOffersTheInstall) {
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  {
    std::lock_guard lock(mutex);
    fail_system_info = true;
  }
  const std::size_t from = onboarding_lines().size();
  fire_recheck();
  ASSERT_TRUE(
      iterate_until([&] { return !lines_since(from).empty() && !wizard->recheck_running(); }, 5s));
  settle();
  EXPECT_THAT(lines_since(from), ElementsAre(HasSubstr("the features cannot be read")));
  EXPECT_EQ(step_widgets(*wizard),
            (StepWidgets{"Install all components", true, true, true, false, true,
                         "Setup status unavailable. The log has the details.", false, false, true,
                         false, false}));
  expect_install_description(*wizard, "786\u00a0MB");
  close(*wizard);
}

TEST(SetupInstallPlan, FailedComponentsAndBecomingCompleteFollowTheirTables) {
  const auto command = [](std::string executable, std::vector<std::string> arguments) {
    return ApplyError::failed(
        {FailedCommand{std::move(executable), std::move(arguments), 1, ""}, "it failed"});
  };
  const struct {
    const char* name;
    ApplyError error;
    C component;
  } failures[] = {
      {"the app's install", command("drup", {"install", "--edge", "vesk"}), C::Vesk},
      {"the model's install", command("drup", {"install", "--edge", "vesk-whisper"}), C::Model},
      {"the connect", command("drup", {"connect", "vesk:backend", "vesk-whisper:provider"}),
       C::Model},
      {"the switch", command("drup", {"set", "system", "experimental.user-daemons=true"}),
       C::UserDaemons},
      {"pkexec's refusal",
       ApplyError::authorization_denied({FailedCommand{"pkexec", {"vesk-config"}, 127, ""}, "no"}),
       C::UserDaemons},
      {"no arguments", command("drup", {}), C::UserDaemons},
      {"no command", ApplyError::failed({FailedRequest{"GET /v2/changes/7", 500}, "x"}),
       C::UserDaemons},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(failed_component_of(f.error), f.component);
  }

  const SetupAssessment bare{{C::UserDaemons, S::Missing},
                             {C::Vesk, S::Missing},
                             {C::Model, S::Missing},
                             {C::StatusSurface, S::Ready}};
  const SetupAssessment done{{C::UserDaemons, S::Ready},
                             {C::Vesk, S::Ready},
                             {C::Model, S::ReadyAfterRelogin},
                             {C::StatusSurface, S::Ready}};
  const SetupAssessment surface_missing{{C::UserDaemons, S::Ready},
                                        {C::Vesk, S::Ready},
                                        {C::Model, S::Ready},
                                        {C::StatusSurface, S::Missing}};
  EXPECT_TRUE(setup_became_complete(bare, done));
  EXPECT_FALSE(setup_became_complete(done, done)) << "it was complete before";
  EXPECT_FALSE(setup_became_complete(bare, surface_missing));
  EXPECT_FALSE(setup_became_complete(bare, bare));

  const ModelOffer whisper = model_offer(ModelFamily::Whisper, false);
  EXPECT_EQ(set_up_plan_for({C::UserDaemons, C::Vesk, C::Model}, whisper),
            (SetUpPlan{true, {"vesk", "vesk-whisper"}, "vesk-whisper"}));
  EXPECT_EQ(install_entries_for({C::Model}, model_offer(ModelFamily::Parakeet, true)),
            (std::vector<InstallEntry>{{"vesk-parakeet", C::Model, 4'172'693'504}}));
}

} // namespace
} // namespace vesk::test
