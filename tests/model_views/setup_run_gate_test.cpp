// The set-up wizard's run as the application's one long operation, through
// the windows: while its restart of the daemon is held, every window shows
// the set-up under way on its Model tab, and a Model tab apply, a model
// switch and a second wizard are each refused with "Wait for the current
// change to finish." and start nothing; a held apply refuses the wizard's
// run in turn; and a second launch during the start-up wizard's run opens
// the main window beside it, showing the run. Each test runs the real
// application over the stand-ins (stand_in_application.hpp), with the
// scripted daemon on the harness bus, which the held systemctl restarts.
#include "shortcut_fixture.hpp"
#include "stand_in_application.hpp"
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
  }

  // The application as the program builds it, its windows' adapters over
  // the stand-ins; activating it runs the start-up task.
  Ref<AdwApplication> new_application() {
    Ref<AdwApplication> app =
        build_application((std::string("com.halvaren.Vesk.Config.SetupRunGateTest.") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".p" +
                           std::to_string(getpid()))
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

} // namespace
} // namespace vesk::test
