// The application's one gate through its windows: each privileged change
// (a model switch, a Model tab apply, the wizard's set-up run, the wizard's
// set-up plan) holds it from its start to its end, and every other change
// is then refused with "Wait for the current change to finish." or shown
// under way, whichever window or wizard asks; a second launch during the
// start-up wizard's set-up run opens the main window beside it, showing the
// run, and one during its set-up plan opens a wizard whose Install is
// refused. Each test runs the real application over the stand-ins
// (stand_in_application.hpp), with the scripted daemon on the harness bus,
// which the held systemctl restarts.
#include "setup/setup_wizard.hpp"
#include "shortcut_fixture.hpp"
#include "stand_in_application.hpp"
#include "ui/onboarding_components.hpp"
#include "ui/onboarding_window.hpp"
#include "ui/toast_overlay.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* wait_text = "Wait for the current change to finish.";
constexpr const char* setting_up =
    "Setting up dictation: Vesk is setting up the model and restarting dictation. Its settings "
    "appear here once the set-up is done.";
constexpr const char* idle_row = "vesk-setting-sleep-idle-seconds";
constexpr const char* restart_line = "systemctl --user restart drup.vesk.vesk.service";

class SetupRunGateTest : public StandInApplicationTest {
protected:
  SetupRunGateTest() {
    daemon.own();
    systemctl.restart_daemon(daemon.pid());
    // Each privileged run logs its mode, and a held one waits as a prompt
    // the user has not answered yet does; then the built program runs the
    // plan with the fake drup.
    pkexec.set_tail(fmt::format("echo \"$2\" >>'{}'\n"
                                "while [ -e '{}' ]; do sleep 0.01; done\n"
                                "\"$@\"\n",
                                (dir / "pkexec.runs").string(), pkexec_hold().string()));
    // What a set-up plan for the daemon and English's model runs.
    for (const char* call : {"install --edge vesk", "install --edge vesk-parakeet",
                             "connect vesk:backend vesk-parakeet:provider"})
      drup.answer(call, "");
    // A machine where neither the daemon nor a model is installed yet.
    bare_drupd.set_router([](const std::string& line) -> std::optional<FakeReply> {
      if (line.starts_with("GET /v2/drups "))
        return sync_reply("[]");
      if (line.starts_with("GET /v2/system-info"))
        return sync_reply(R"({"features":{"user-daemons":{"enabled":true}}})");
      if (line.starts_with("GET /v2/connections"))
        return sync_reply(R"({"slots":[]})");
      if (line.starts_with("GET /v2/changes?select=in-progress"))
        return sync_reply("[]");
      return error_reply(404, "not-found", "not found");
    });
  }

  std::filesystem::path pkexec_hold() const { return dir / "pkexec.hold"; }
  // From hold_pkexec() on, each privileged run waits before it runs its
  // plan until release_pkexec().
  void hold_pkexec() const { write_file(pkexec_hold(), ""); }
  void release_pkexec() const { std::filesystem::remove(pkexec_hold()); }
  // The mode of each privileged run begun, in order ("--apply-plan",
  // "--set-up").
  std::vector<std::string> privileged_runs() const { return lines_of(dir / "pkexec.runs"); }

  static std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(path))
      return lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // The adapters of a wizard on the bare machine.
  StartupAdapters bare_adapters() const {
    return StartupAdapters{
        runner, bare_client, std::make_shared<DrupBackend>(runner, bare_client),
        std::make_shared<SystemConfigurator>(build_program("VESK_CONFIG_BINARY"), runner,
                                             bare_client),
        std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{})};
  }
  // What the set-up assessment finds over the stand-ins' machine, and over
  // the bare one.
  static SetupAssessment assessment_of(bool bare) {
    const ComponentStatus installed = bare ? ComponentStatus::Missing : ComponentStatus::Ready;
    return {{SetupComponent::UserDaemons, ComponentStatus::Ready},
            {SetupComponent::Vesk, installed},
            {SetupComponent::Model, installed},
            {SetupComponent::StatusSurface, ComponentStatus::NotInstalled}};
  }

  // A wizard of the application, as a second launch opens one (on its
  // gate, with no parent), over the stand-ins' machine or the bare one,
  // with English as the user's language; Next leads it to its components
  // step at once.
  static OnboardingWindow* open_wizard(GApplication* application, StartupAdapters adapters,
                                       bool bare) {
    SetupWizardOptions options;
    options.application = GTK_APPLICATION(application);
    options.assessment = assessment_of(bare);
    options.ports = {std::move(adapters.backend), std::move(adapters.configurator),
                     std::move(adapters.components), nullptr};
    options.operations = application_operations(application);
    options.lasting_tasks = &object_tasks(application);
    options.languages = fixed_language_lookup({"en_US"});
    options.shortcuts = std::shared_ptr<DesktopShortcuts>();
    options.has_nvidia_gpu = false;
    OnboardingWindow* window = build_setup_wizard(std::move(options))->onboarding_window();
    click_forward(window);
    return window;
  }
  static GtkWidget* install_button(OnboardingWindow* wizard) {
    GtkWidget* page = find_widget(GTK_WIDGET(wizard),
                                  [](GtkWidget* w) { return VESK_IS_ONBOARDING_COMPONENTS(w); });
    return page ? GTK_WIDGET(get_components_install_button(VESK_ONBOARDING_COMPONENTS(page)).get())
                : nullptr;
  }
  static bool can_install(OnboardingWindow* wizard) {
    GtkWidget* button = wizard ? install_button(wizard) : nullptr;
    return button && gtk_widget_get_visible(button) && gtk_widget_get_sensitive(button);
  }
  static VeskToastOverlay* overlay_of(OnboardingWindow* wizard) {
    return get_onboarding_overlay(wizard).get();
  }

  // The application as the program builds it, its windows' adapters over
  // the stand-ins; activating it runs the start-up task.
  Ref<AdwApplication> new_application() {
    // An id of its own per test: a parameterised test's name has a "/",
    // which no application id may hold.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '.');
    Ref<AdwApplication> app = build_application(
        ("com.halvaren.Vesk.Config.SetupRunGateTest." + name + ".p" + std::to_string(getpid()))
            .c_str());
    StartupHooks hooks;
    hooks.build_adapters = [this] { return window_adapters(); };
    set_startup_hooks(G_APPLICATION(app.get()), std::move(hooks));
    return app;
  }

  static std::vector<GtkWindow*> windows_of(GApplication* application, GType type) {
    std::vector<GtkWindow*> found;
    for (GList* item = gtk_application_get_windows(GTK_APPLICATION(application)); item;
         item = item->next)
      if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type))
        found.push_back(GTK_WINDOW(item->data));
    return found;
  }
  static OnboardingWindow* wizard_of(GApplication* application) {
    const std::vector<GtkWindow*> wizards = windows_of(application, VESK_TYPE_ONBOARDING_WINDOW);
    return wizards.empty() ? nullptr : VESK_ONBOARDING_WINDOW(wizards.front());
  }

  static std::string tag(OnboardingWindow* wizard) {
    if (!wizard)
      return "";
    NavigationPage* page =
        navigation_view_get_visible_page(get_onboarding_navigation(wizard).get());
    const char* text = page ? navigation_page_get_tag(page) : nullptr;
    return text ? text : "";
  }
  static bool can_go_on(OnboardingWindow* wizard) {
    return wizard &&
           gtk_widget_get_sensitive(GTK_WIDGET(get_onboarding_forward_button(wizard).get()));
  }
  static void click_forward(OnboardingWindow* wizard) {
    g_signal_emit_by_name(get_onboarding_forward_button(wizard).get(), "clicked");
  }

  // The title of the toast an overlay shows now ("" when none is up), and
  // its dismissal, so that the next refusal shows a toast of its own.
  static std::string shown_toast(VeskToastOverlay* overlay) {
    AdwToast* toast = overlay ? vesk_toast_overlay_get_shown_toast(overlay) : nullptr;
    const char* title = toast ? adw_toast_get_title(toast) : nullptr;
    return title ? title : "";
  }
  static void dismiss_toast(VeskToastOverlay* overlay) {
    if (AdwToast* toast = vesk_toast_overlay_get_shown_toast(overlay))
      vesk_toast_dismiss(toast);
  }

  // A user's edit of the Model tab's idle time, applied with Enter.
  void enter_idle_time(const char* text) const {
    gtk_editable_set_text(GTK_EDITABLE(named(idle_row)), text);
    g_signal_emit_by_name(named(idle_row), "apply");
  }
  static void choose(MainWindow* in, const char* title) {
    GtkWidget* radio =
        find_widget(model_row(in, title), [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); });
    gtk_check_button_set_active(GTK_CHECK_BUTTON(radio), TRUE);
  }

  // Whether `in` shows the set-up under way: its Model tab says so with no
  // row to edit, and its chooser takes no choice.
  bool shows_setting_up(MainWindow* in) const {
    const std::optional<ChooserShows> parakeet = chooser_shows(in, "Parakeet");
    GtkWidget* tab = GTK_WIDGET(main_window_get_backend_nav(in));
    return parakeet && parakeet->chosen && !parakeet->group_sensitive &&
           model_tab_status(in) == setting_up && !find_widget(tab, [](GtkWidget* w) {
             return std::string_view(gtk_widget_get_name(w)).starts_with("vesk-setting-");
           });
  }

  // Whether `in`'s chooser takes a choice again.
  static bool chooser_free(MainWindow* in) {
    const std::optional<ChooserShows> parakeet = chooser_shows(in, "Parakeet");
    return parakeet && parakeet->group_sensitive;
  }

  std::vector<std::string> systemctl_runs() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir / "systemctl.log"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  std::size_t interface_posts() const {
    const std::vector<std::string> requests = drupd.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const std::string& r) { return r.starts_with("POST /v2/interfaces"); });
  }
  bool pkexec_ran() const { return std::filesystem::exists(dir / "pkexec.log"); }

  ScriptedDaemon daemon;
  FakeDrupd bare_drupd;
  std::shared_ptr<DrupdClient> bare_client = std::make_shared<DrupdClient>(
      bare_drupd.socket_path(), DrupdTimeouts{.change_poll_interval = 10ms});
};

// The wizard opened with "Set Up Dictation…": Next runs its set-up, whose
// restart of the daemon is held. The main window's Model tab shows the
// set-up under way, and the apply the user asked for on it just before is
// refused; a model switch is refused; a second main window shows the set-up
// too and its "Set Up Dictation…" opens no second wizard. Once the restart
// ends the wizard moves on and the Model tab is back.
TEST_F(SetupRunGateTest, AWizardsRunRefusesEveryOtherChangeUntilItEnds) {
  systemctl.hold();
  Ref<AdwApplication> app = new_application();
  GApplication* application = G_APPLICATION(app.get());
  MainWindow* second = nullptr;
  std::size_t wizards_opened = 0;
  std::vector<std::string> runs_while_held;
  const std::vector<RunStep> steps = {
      {"the main window", [&] { return !windows_of(application, VESK_TYPE_MAIN_WINDOW).empty(); },
       [&] {
         window = VESK_MAIN_WINDOW(windows_of(application, VESK_TYPE_MAIN_WINDOW).front());
         adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), "model");
       }},
      {"Set Up Dictation…",
       [&] { return entry_text(idle_row) == "300" && model_row(window, "Whisper"); },
       [&] { gtk_widget_activate_action(GTK_WIDGET(window), "win.setup", nullptr); }},
      {"the wizard", [&] { return wizard_of(application) != nullptr; },
       [&] { click_forward(wizard_of(application)); }},
      {"an edit of the Model tab, and Next before it applies",
       [&] {
         return tag(wizard_of(application)) == "components" && can_go_on(wizard_of(application));
       },
       [&] {
         enter_idle_time("600");
         click_forward(wizard_of(application));
       }},
      {"the restart held: the edit refused, the set-up shown",
       [&] {
         return systemctl_runs() == std::vector<std::string>{restart_line} &&
                shown_toast(main_window_get_overlay(window)) == wait_text &&
                shows_setting_up(window);
       },
       [&] {
         dismiss_toast(main_window_get_overlay(window));
         choose(window, "Whisper");
       }},
      {"the switch refused",
       [&] {
         return shown_toast(main_window_get_overlay(window)) == wait_text &&
                shows_setting_up(window);
       },
       [&] { show_main_window(GTK_APPLICATION(application), main_window_services(application)); }},
      {"a second window shows the set-up",
       [&] {
         const std::vector<GtkWindow*> windows = windows_of(application, VESK_TYPE_MAIN_WINDOW);
         second = windows.size() == 2
                      ? VESK_MAIN_WINDOW(windows.front() == GTK_WINDOW(window) ? windows.back()
                                                                               : windows.front())
                      : nullptr;
         return second && shows_setting_up(second);
       },
       [&] { gtk_widget_activate_action(GTK_WIDGET(second), "win.setup", nullptr); }},
      {"its Set Up Dictation… refused",
       [&] { return shown_toast(main_window_get_overlay(second)) == wait_text; },
       [&] {
         wizards_opened = windows_of(application, VESK_TYPE_ONBOARDING_WINDOW).size();
         runs_while_held = systemctl_runs();
         systemctl.release();
       }},
      {"the run ends, the Model tabs are back",
       [&] {
         return tag(wizard_of(application)) == "shortcut" &&
                !application_operations(application)->running_kind() &&
                model_tab_title(window) == "Parakeet" && model_tab_title(second) == "Parakeet" &&
                chooser_free(window);
       },
       [&] {
         window = nullptr;
         close_all_windows(GTK_APPLICATION(application));
       }},
  };
  const ApplicationRun run = run_application_steps(
      application, [&] { on_activate(application); }, steps);
  EXPECT_TRUE(run.ended_by_itself) << "the application is still held";
  EXPECT_THAT(run.missed(steps), IsEmpty());
  EXPECT_EQ(wizards_opened, 1u) << "no second wizard opened";
  EXPECT_THAT(runs_while_held, ElementsAre(restart_line)) << "one set-up, one restart";
  EXPECT_EQ(interface_posts(), 0u) << "the switch changed no connection";
  EXPECT_FALSE(pkexec_ran()) << "the apply started no privileged run";
}

// An apply of the Model tab holds the gate while the provider restarts: the
// wizard's Next is refused in the wizard and starts nothing; once the apply
// ended, Next runs the set-up.
TEST_F(SetupRunGateTest, AHeldApplyRefusesTheWizardsSetUp) {
  drup.make_stateful("sleep-idle-seconds: 300\n", 0);
  held_call = "restart vesk-parakeet";
  drup.hold(held_call);
  Ref<AdwApplication> app = new_application();
  GApplication* application = G_APPLICATION(app.get());
  auto wizard_overlay = [&] { return get_onboarding_overlay(wizard_of(application)).get(); };
  std::vector<std::string> runs_while_held;
  const std::vector<RunStep> steps = {
      {"the main window", [&] { return !windows_of(application, VESK_TYPE_MAIN_WINDOW).empty(); },
       [&] {
         window = VESK_MAIN_WINDOW(windows_of(application, VESK_TYPE_MAIN_WINDOW).front());
         adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), "model");
       }},
      {"Set Up Dictation…", [&] { return entry_text(idle_row) == "300"; },
       [&] { gtk_widget_activate_action(GTK_WIDGET(window), "win.setup", nullptr); }},
      {"the wizard", [&] { return wizard_of(application) != nullptr; },
       [&] { click_forward(wizard_of(application)); }},
      {"600 applied on the Model tab",
       [&] {
         return tag(wizard_of(application)) == "components" && can_go_on(wizard_of(application));
       },
       [&] { enter_idle_time("600"); }},
      {"the provider's restart held",
       [&] {
         const std::vector<std::string> calls = drup.calls();
         return std::find(calls.begin(), calls.end(), held_call) != calls.end();
       },
       [&] { click_forward(wizard_of(application)); }},
      {"Next refused",
       [&] {
         return shown_toast(wizard_overlay()) == wait_text &&
                tag(wizard_of(application)) == "components" && can_go_on(wizard_of(application));
       },
       [&] {
         runs_while_held = systemctl_runs();
         drup.release(held_call);
       }},
      {"the apply ends",
       [&] {
         return !application_operations(application)->running_kind() &&
                entry_text(idle_row) == "600" && gtk_widget_get_can_target(named(idle_row));
       },
       [&] { click_forward(wizard_of(application)); }},
      {"Next runs the set-up", [&] { return tag(wizard_of(application)) == "shortcut"; },
       [&] {
         window = nullptr;
         close_all_windows(GTK_APPLICATION(application));
       }},
  };
  const ApplicationRun run = run_application_steps(
      application, [&] { on_activate(application); }, steps);
  EXPECT_TRUE(run.ended_by_itself) << "the application is still held";
  EXPECT_THAT(run.missed(steps), IsEmpty());
  EXPECT_THAT(runs_while_held, IsEmpty()) << "the refused run restarted nothing";
  EXPECT_THAT(systemctl_runs(), ElementsAre(restart_line));
  EXPECT_EQ(drup.config(), "sleep-idle-seconds: 600\n");
}

// Launched with the daemon's package missing, the program opens the
// wizard; the package arrives meanwhile, the wizard's re-check finds the
// set-up complete and its run restarts the daemon, held. A second launch
// then opens the main window beside the wizard, which shows the set-up
// under way and refuses a switch and a second wizard; once the restart
// ends, the wizard moves on and the Model tab shows the model.
TEST_F(SetupRunGateTest, ASecondLaunchDuringTheStartUpWizardsRunOpensTheMainWindowShowingIt) {
  {
    std::lock_guard lock(mutex);
    vesk_installed = false;
  }
  systemctl.hold();
  Ref<AdwApplication> app = new_application();
  GApplication* application = G_APPLICATION(app.get());
  std::size_t wizards_opened = 0;
  const std::vector<RunStep> steps = {
      {"the start-up wizard", [&] { return wizard_of(application) != nullptr; },
       [&] {
         click_forward(wizard_of(application));
         std::lock_guard lock(mutex);
         vesk_installed = true;
       }},
      {"the re-check's run restarts the daemon, held",
       [&] { return systemctl_runs() == std::vector<std::string>{restart_line}; },
       [&] { g_application_activate(application); }},
      {"the main window shows the set-up beside the wizard",
       [&] {
         const std::vector<GtkWindow*> windows = windows_of(application, VESK_TYPE_MAIN_WINDOW);
         window = windows.empty() ? nullptr : VESK_MAIN_WINDOW(windows.front());
         return window && wizard_of(application) && shows_setting_up(window);
       },
       [&] { choose(window, "Whisper"); }},
      {"the switch refused",
       [&] { return shown_toast(main_window_get_overlay(window)) == wait_text; },
       [&] {
         dismiss_toast(main_window_get_overlay(window));
         gtk_widget_activate_action(GTK_WIDGET(window), "win.setup", nullptr);
       }},
      {"a second wizard refused",
       [&] {
         return shown_toast(main_window_get_overlay(window)) == wait_text &&
                shows_setting_up(window);
       },
       [&] {
         wizards_opened = windows_of(application, VESK_TYPE_ONBOARDING_WINDOW).size();
         systemctl.release();
       }},
      {"the run ends, the Model tab shows the model",
       [&] {
         return tag(wizard_of(application)) == "shortcut" &&
                model_tab_title(window) == "Parakeet" && chooser_free(window);
       },
       [&] {
         window = nullptr;
         close_all_windows(GTK_APPLICATION(application));
       }},
  };
  const ApplicationRun run = run_application_steps(
      application, [&] { on_activate(application); }, steps);
  EXPECT_TRUE(run.ended_by_itself) << "the application is still held";
  EXPECT_THAT(run.missed(steps), IsEmpty());
  EXPECT_EQ(wizards_opened, 1u) << "no second wizard opened";
  EXPECT_THAT(systemctl_runs(), ElementsAre(restart_line));
  EXPECT_EQ(interface_posts(), 0u) << "the switch changed no connection";
}

// Launched with the daemon's package missing, the program opens the
// wizard, whose Install starts the set-up plan; with its prompt waiting the
// user closes the wizard, and the plan goes on, holding the application and
// its gate. A second launch then opens a new wizard (the set-up is still
// incomplete), whose Install is refused with "Wait for the current change to
// finish." and starts no second prompt; once the prompt is answered the
// plan ends and frees the gate.
TEST_F(SetupRunGateTest, ASecondLaunchDuringTheStartUpWizardsPlanStartsNoSecondPrompt) {
  {
    std::lock_guard lock(mutex);
    vesk_installed = false;
  }
  hold_pkexec();
  Ref<AdwApplication> app = new_application();
  GApplication* application = G_APPLICATION(app.get());
  std::vector<std::string> runs_while_held;
  const std::vector<RunStep> steps = {
      {"the start-up wizard", [&] { return wizard_of(application) != nullptr; },
       [&] { click_forward(wizard_of(application)); }},
      {"Install all components offered",
       [&] {
         return tag(wizard_of(application)) == "components" && can_install(wizard_of(application));
       },
       [&] { g_signal_emit_by_name(install_button(wizard_of(application)), "clicked"); }},
      {"the plan's prompt waits",
       [&] {
         return privileged_runs() == std::vector<std::string>{"--set-up"} &&
                application_operations(application)->running_kind() == OperationKind::SetUpPlan;
       },
       [&] { gtk_window_close(GTK_WINDOW(wizard_of(application))); }},
      {"the wizard gone, the plan still holds the gate",
       [&] {
         return wizard_of(application) == nullptr &&
                application_operations(application)->running_kind() == OperationKind::SetUpPlan;
       },
       [&] { g_application_activate(application); }},
      {"a second wizard", [&] { return wizard_of(application) != nullptr; },
       [&] { click_forward(wizard_of(application)); }},
      {"its Install offered",
       [&] {
         return tag(wizard_of(application)) == "components" && can_install(wizard_of(application));
       },
       [&] { g_signal_emit_by_name(install_button(wizard_of(application)), "clicked"); }},
      {"its Install refused",
       [&] { return shown_toast(overlay_of(wizard_of(application))) == wait_text; },
       [&] {
         runs_while_held = privileged_runs();
         shoot_each_look(GTK_WINDOW(wizard_of(application)), "wizard-install-must-wait");
         release_pkexec();
       }},
      {"the plan ends and frees the gate",
       [&] { return !application_operations(application)->running_kind(); },
       [&] { close_all_windows(GTK_APPLICATION(application)); }},
  };
  const ApplicationRun run = run_application_steps(
      application, [&] { on_activate(application); }, steps);
  EXPECT_TRUE(run.ended_by_itself) << "the application is still held";
  EXPECT_THAT(run.missed(steps), IsEmpty());
  EXPECT_THAT(runs_while_held, ElementsAre("--set-up")) << "one prompt";
  EXPECT_THAT(privileged_runs(), ElementsAre("--set-up"));
  const std::vector<std::string> calls = drup.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "install --edge vesk"), 1)
      << "the plan applied once";
}

// The privileged changes of the application, and the set-up action's
// second wizard, which only ever waits.
enum class Change { Switch, Apply, SetUpRun, SetUpPlan, SecondWizard };

std::string change_name(Change change) {
  switch (change) {
  case Change::Switch:
    return "Switch";
  case Change::Apply:
    return "Apply";
  case Change::SetUpRun:
    return "SetUpRun";
  case Change::SetUpPlan:
    return "SetUpPlan";
  case Change::SecondWizard:
    return "SecondWizard";
  }
  return "?";
}

void PrintTo(Change change, std::ostream* out) {
  *out << change_name(change);
}

class GateTableTest : public SetupRunGateTest, public ::testing::WithParamInterface<Change> {
protected:
  static std::vector<MainWindow*> main_windows(GApplication* application) {
    std::vector<MainWindow*> found;
    for (GtkWindow* w : windows_of(application, VESK_TYPE_MAIN_WINDOW))
      found.push_back(VESK_MAIN_WINDOW(w));
    return found;
  }
  static GtkWidget* named_in(MainWindow* in, const std::string& name) {
    return in ? find_widget(GTK_WIDGET(in),
                            [&](GtkWidget* w) { return name == gtk_widget_get_name(w); })
              : nullptr;
  }
  static std::string entry_in(MainWindow* in, const std::string& name) {
    GtkWidget* entry = named_in(in, name);
    return entry && ADW_IS_ENTRY_ROW(entry) ? gtk_editable_get_text(GTK_EDITABLE(entry)) : "";
  }
  static void enter_in(MainWindow* in, const char* text) {
    gtk_editable_set_text(GTK_EDITABLE(named_in(in, idle_row)), text);
    g_signal_emit_by_name(named_in(in, idle_row), "apply");
  }
  static bool tab_has_setting_row(MainWindow* in) {
    return find_widget(GTK_WIDGET(main_window_get_backend_nav(in)), [](GtkWidget* w) {
             return std::string_view(gtk_widget_get_name(w)).starts_with("vesk-setting-");
           }) != nullptr;
  }
};

// For each privileged change that holds the gate (the parameter), started
// from its own window or wizard and held at its privileged part, every
// change from another window or wizard waits: a switch from the second
// main window's chooser, an apply from its Model tab (which shows a change
// of the connections under way instead of rows to edit), the set-up run
// from a wizard's Next, the set-up plan from a wizard's Install, and a
// second wizard from the set-up action. None starts a privileged run, a
// restart or a connection change of its own; once the holder ends, the
// gate is free and the refused ones are offered again.
TEST_P(GateTableTest, EachPrivilegedChangeHoldsTheGateAgainstEveryOther) {
  const Change holder = GetParam();
  OperationKind kind = OperationKind::SwitchModel;
  switch (holder) {
  case Change::Switch:
    connect_holds = true;
    break;
  case Change::Apply:
    kind = OperationKind::ApplyModelSettings;
    drup.make_stateful("sleep-idle-seconds: 300\n", 0);
    held_call = "restart vesk-parakeet";
    drup.hold(held_call);
    break;
  case Change::SetUpRun:
    kind = OperationKind::SetUpRun;
    systemctl.hold();
    break;
  case Change::SetUpPlan:
    kind = OperationKind::SetUpPlan;
    hold_pkexec();
    break;
  case Change::SecondWizard:
    FAIL() << "the set-up action holds no gate of its own";
  }
  Ref<AdwApplication> app = new_application();
  GApplication* application = G_APPLICATION(app.get());
  MainWindow* first = nullptr;
  MainWindow* second = nullptr;
  OnboardingWindow* holding_wizard = nullptr;
  OnboardingWindow* run_wizard = nullptr;
  OnboardingWindow* plan_wizard = nullptr;
  std::size_t wizards_opened = 0;
  std::vector<std::string> runs_held, restarts_held;
  std::size_t posts_held = 0;
  bool offered_again = false;
  auto show_model_tab = [](MainWindow* in) {
    adw_view_stack_set_visible_child_name(main_window_get_view_stack(in), "model");
  };
  // The second window's Model tab while a change of the connections holds
  // the gate: the change under way, nothing to edit.
  const std::string under_way =
      holder == Change::Switch
          ? std::string("Changing the model: Vesk is switching to Whisper. Its settings appear "
                        "here once the change is done.")
          : std::string(setting_up);

  std::vector<RunStep> steps = {
      {"the first main window", [&] { return main_windows(application).size() == 1; },
       [&] {
         first = main_windows(application).front();
         show_model_tab(first);
         show_main_window(GTK_APPLICATION(application), main_window_services(application));
       }},
      {"the second main window", [&] { return main_windows(application).size() == 2; },
       [&] {
         const std::vector<MainWindow*> windows = main_windows(application);
         second = windows.front() == first ? windows.back() : windows.front();
         show_model_tab(second);
       }},
      {"both Model tabs show Parakeet's rows",
       [&] {
         return entry_in(first, idle_row) == "300" && entry_in(second, idle_row) == "300" &&
                model_row(second, "Whisper");
       },
       [&] {
         run_wizard = open_wizard(application, window_adapters(), false);
         plan_wizard = open_wizard(application, bare_adapters(), true);
         if (holder == Change::SetUpRun)
           holding_wizard = open_wizard(application, window_adapters(), false);
         if (holder == Change::SetUpPlan)
           holding_wizard = open_wizard(application, bare_adapters(), true);
       }},
      {"the wizards on their components step",
       [&] {
         const bool holder_ready = holder == Change::SetUpRun    ? can_go_on(holding_wizard)
                                   : holder == Change::SetUpPlan ? can_install(holding_wizard)
                                                                 : true;
         return tag(run_wizard) == "components" && can_go_on(run_wizard) &&
                tag(plan_wizard) == "components" && can_install(plan_wizard) && holder_ready;
       },
       [&] {
         switch (holder) {
         case Change::Switch:
           choose(first, "Whisper");
           break;
         case Change::Apply:
           enter_in(first, "600");
           break;
         case Change::SetUpRun:
           click_forward(holding_wizard);
           break;
         case Change::SetUpPlan:
           g_signal_emit_by_name(install_button(holding_wizard), "clicked");
           break;
         case Change::SecondWizard:
           break;
         }
       }},
      {"the change held at its privileged part",
       [&] {
         bool held = false;
         switch (holder) {
         case Change::Switch: {
           std::lock_guard lock(mutex);
           held = connect_waiting;
           break;
         }
         case Change::Apply: {
           const std::vector<std::string> calls = drup.calls();
           held = std::find(calls.begin(), calls.end(), held_call) != calls.end();
           break;
         }
         case Change::SetUpRun:
           held = systemctl_runs() == std::vector<std::string>{restart_line};
           break;
         case Change::SetUpPlan:
           held = privileged_runs() == std::vector<std::string>{"--set-up"};
           break;
         case Change::SecondWizard:
           break;
         }
         // A switch leaves the rows taking input (each choice is refused)
         // and spins its target's row; the other changes hold the rows.
         const std::optional<ChooserShows> whisper = chooser_shows(second, "Whisper");
         const bool chooser_held =
             holder == Change::Switch ? whisper && whisper->spinning : !chooser_free(second);
         return held && application_operations(application)->running_kind() == kind && chooser_held;
       },
       // Whisper is not shown chosen while a switch to it runs either.
       [&] { choose(second, "Whisper"); }},
      {"a switch refused",
       [&] { return shown_toast(main_window_get_overlay(second)) == wait_text; },
       [&] {
         dismiss_toast(main_window_get_overlay(second));
         if (holder == Change::Apply)
           enter_in(second, "900");
       }},
      {"an apply refused, or the change shown under way",
       [&] {
         if (holder == Change::Apply)
           return shown_toast(main_window_get_overlay(second)) == wait_text;
         return model_tab_status(second) == under_way && !tab_has_setting_row(second);
       },
       [&] {
         dismiss_toast(main_window_get_overlay(second));
         click_forward(run_wizard);
       }},
      {"the set-up run refused",
       [&] {
         return shown_toast(overlay_of(run_wizard)) == wait_text && tag(run_wizard) == "components";
       },
       [&] { g_signal_emit_by_name(install_button(plan_wizard), "clicked"); }},
      {"the set-up plan refused", [&] { return shown_toast(overlay_of(plan_wizard)) == wait_text; },
       [&] { gtk_widget_activate_action(GTK_WIDGET(second), "win.setup", nullptr); }},
      {"a second wizard refused",
       [&] { return shown_toast(main_window_get_overlay(second)) == wait_text; },
       [&] {
         wizards_opened = windows_of(application, VESK_TYPE_ONBOARDING_WINDOW).size();
         runs_held = privileged_runs();
         restarts_held = systemctl_runs();
         posts_held = interface_posts();
         dismiss_toast(overlay_of(run_wizard));
         dismiss_toast(overlay_of(plan_wizard));
         switch (holder) {
         case Change::Switch:
           connect_gate.open();
           break;
         case Change::Apply:
           drup.release(held_call);
           break;
         case Change::SetUpRun:
           systemctl.release();
           break;
         case Change::SetUpPlan:
           release_pkexec();
           break;
         case Change::SecondWizard:
           break;
         }
       }},
      {"the change ends and frees the gate",
       [&] {
         bool ended = false;
         switch (holder) {
         case Change::Switch:
           ended = model_tab_title(first) == "Whisper" && model_tab_title(second) == "Whisper";
           break;
         case Change::Apply:
           ended = entry_in(first, idle_row) == "600" && entry_in(second, idle_row) == "600";
           break;
         case Change::SetUpRun:
           ended = tag(holding_wizard) == "shortcut";
           break;
         case Change::SetUpPlan:
           ended = can_install(holding_wizard);
           break;
         case Change::SecondWizard:
           break;
         }
         return ended && !application_operations(application)->running_kind() &&
                chooser_free(second);
       },
       [&] {
         offered_again = can_go_on(run_wizard) && can_install(plan_wizard);
         first = second = nullptr;
         close_all_windows(GTK_APPLICATION(application));
       }},
  };
  const ApplicationRun run = run_application_steps(
      application, [&] { on_activate(application); }, steps);
  EXPECT_TRUE(run.ended_by_itself) << "the application is still held";
  EXPECT_THAT(run.missed(steps), IsEmpty());
  EXPECT_EQ(wizards_opened, holder == Change::SetUpRun || holder == Change::SetUpPlan ? 3u : 2u)
      << "the set-up action opened no wizard";
  // Only the holder's own privileged run, restart and connection changes,
  // while it was held and at the end.
  using Lines = std::vector<std::string>;
  const Lines privileged = holder == Change::Apply       ? Lines{"--apply-plan"}
                           : holder == Change::SetUpPlan ? Lines{"--set-up"}
                                                         : Lines{};
  EXPECT_EQ(runs_held, privileged);
  EXPECT_EQ(privileged_runs(), privileged);
  EXPECT_EQ(restarts_held, holder == Change::SetUpRun ? Lines{restart_line} : Lines{});
  // A switch restarts the daemon as its last step, after its connect.
  const bool restarts = holder == Change::Switch || holder == Change::SetUpRun;
  EXPECT_EQ(systemctl_runs(), restarts ? Lines{restart_line} : Lines{});
  EXPECT_EQ(posts_held > 0, holder == Change::Switch);
  EXPECT_EQ(interface_posts(), posts_held) << "nothing else changed the connections";
  EXPECT_TRUE(offered_again) << "the refused run and plan are offered once the gate is free";
}

INSTANTIATE_TEST_SUITE_P(Holders, GateTableTest,
                         ::testing::Values(Change::Switch, Change::Apply, Change::SetUpRun,
                                           Change::SetUpPlan),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           return change_name(info.param);
                         });

} // namespace
} // namespace vesk::test
