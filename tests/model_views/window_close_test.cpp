// Closing the main window while work it started changes the system: a model
// switch, a setting apply and a model install run to their end and hold the
// application until then, and only then does the process end; a second
// launch meanwhile opens a window that shows the work running, refuses a
// second change and shows the work's end. Each test runs the real
// application and main window over the real adapters: a fake drupd that
// keeps the connections, and fake drup, pkexec and systemctl scripts first
// on PATH; the work is held at one of them while the window closes through
// its close request.
#include "stand_in_application.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// How soon after its end a second window shows the end of the work: the
// window hears the end at once, so the bound only tells an end shown from
// one never told. It is no measure of speed: on a loaded machine, or in the
// sanitizer build beside the other suites, a render takes seconds.
constexpr std::chrono::seconds end_shown_within{15};

class WindowCloseTest : public StandInApplicationTest {
protected:
  // The main window of a running application, over these stand-ins: the
  // `start` steps begin the work; once `held` holds (the work waits at
  // drupd or at the drup script) every window closes through its close
  // request, and once none is left drupd and the drup script are let go.
  // `at_end` runs when the application shuts down. Fails the test when the
  // application ends before a step, or is still held at the deadline.
  void run_and_close(std::vector<RunStep> start, std::function<bool()> held,
                     std::function<void()> at_end) {
    Ref<AdwApplication> app = adopt(adw_application_new(
        ("com.halvaren.Vesk.Config.WindowCloseTest.p" + std::to_string(getpid())).c_str(),
        G_APPLICATION_NON_UNIQUE));
    GtkApplication* application = GTK_APPLICATION(app.get());
    MainWindowServices services{window_adapters(),
                                [] { return open_window_settings(process_environment()); }};
    services.lasting_tasks = &object_tasks(application);
    call_at_shutdown(application, std::move(at_end));
    std::vector<RunStep> steps = std::move(start);
    steps.push_back({"the windows close", held, [&] {
                       // A dialog first, as the user closes it before its window.
                       if (Ref<GtkWindow> dialog = window_visible_dialog(GTK_WINDOW(window)))
                         gtk_window_close(dialog);
                       gtk_window_close(GTK_WINDOW(window));
                       window = nullptr;
                     }});
    steps.push_back({"the held step goes on",
                     [&] { return gtk_application_get_windows(application) == nullptr; },
                     [&] {
                       held_gate.open();
                       drup.release(held_call);
                     }});
    const ApplicationRun run = run_application_steps(
        G_APPLICATION(application),
        [&] {
          show_main_window(application, std::move(services));
          window = VESK_MAIN_WINDOW(gtk_application_get_windows(application)->data);
        },
        steps);
    EXPECT_TRUE(run.ended_by_itself) << "the application is still held";
    EXPECT_THAT(run.missed(steps), IsEmpty()) << "the process ended before";
  }

  // The program's application, launched and its window closed while the
  // work that the `first_window` steps begin is `held`; then launched again,
  // as a second vesk-config does, so that its start-up task builds a new
  // main window (`window` from then on). The `second_window` steps run
  // there and end with an attempt at a second change, which must be refused
  // with the toast "Wait for the current change to finish."; then `release`
  // lets the work go on, and `end_shown` must hold within a second of the
  // work's end (end_shown_within), after which that window closes too. `at_end` runs when the
  // application shuts down. Fails the test when the application ends before
  // a step, or is still held at the deadline.
  void run_second_launch(std::vector<RunStep> first_window, std::function<bool()> held,
                         std::vector<RunStep> second_window, std::function<void()> release,
                         std::function<bool()> end_shown, std::function<void()> at_end) {
    Ref<AdwApplication> app =
        build_application((std::string("com.halvaren.Vesk.Config.SecondLaunchTest.") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".p" +
                           std::to_string(getpid()))
                              .c_str());
    GApplication* application = G_APPLICATION(app.get());
    StartupHooks hooks;
    hooks.build_adapters = [this] { return window_adapters(); };
    set_startup_hooks(application, std::move(hooks));
    call_at_shutdown(GTK_APPLICATION(application), std::move(at_end));
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> ended_at, shown_at;
    const Subscription end_watch =
        application_operations(application)->observe_end([&](const TrackedOperation&, bool) {
          ended_at = Clock::now();
        });
    auto windows = [application] {
      return gtk_application_get_windows(GTK_APPLICATION(application));
    };

    std::vector<RunStep> steps = {{"the first window", [&] { return windows() != nullptr; },
                                   [&] { window = VESK_MAIN_WINDOW(windows()->data); }}};
    for (RunStep& step : first_window)
      steps.push_back(std::move(step));
    steps.push_back({"the first window closes", held, [&] {
                       if (Ref<GtkWindow> dialog = window_visible_dialog(GTK_WINDOW(window)))
                         gtk_window_close(dialog);
                       gtk_window_close(GTK_WINDOW(window));
                       window = nullptr;
                     }});
    steps.push_back({"a second launch", [&] { return windows() == nullptr; },
                     [&] { g_application_activate(application); }});
    steps.push_back({"the second window", [&] { return windows() != nullptr; },
                     [&] { window = VESK_MAIN_WINDOW(windows()->data); }});
    for (RunStep& step : second_window)
      steps.push_back(std::move(step));
    steps.push_back({"refused with the toast",
                     [&] { return shows_toast(window, "Wait for the current change to finish."); },
                     std::move(release)});
    steps.push_back({"the end shows", [&] { return ended_at && end_shown(); },
                     [&] {
                       shown_at = Clock::now();
                       gtk_window_close(GTK_WINDOW(window));
                       window = nullptr;
                     }});
    const ApplicationRun run = run_application_steps(
        application, [&] { on_activate(application); }, steps);
    EXPECT_TRUE(run.ended_by_itself) << "the application is still held";
    EXPECT_THAT(run.missed(steps), IsEmpty()) << "the process ended before";
    if (ended_at && shown_at)
      EXPECT_LE(*shown_at - *ended_at, end_shown_within) << "the second window showed the end late";
  }
};

// Choosing Whisper: the window closes while drupd connects it, after the
// disconnect of Parakeet. The switch goes on until Whisper is the one model
// connected and the daemon restarted; only then does the process end.
TEST_F(WindowCloseTest, AModelSwitchEndsWithTheTargetConnectedAndTheDaemonRestarted) {
  held_request = "POST /v2/interfaces";
  std::map<std::string, bool> connected_at_end;
  std::string restarts_at_end;
  run_and_close(
      {{"choose Whisper", [&] { return model_row(window, "Whisper") != nullptr; },
        [&] { adw_action_row_activate(ADW_ACTION_ROW(model_row(window, "Whisper"))); }}},
      [&] { return held_arrived.load(); },
      [&] {
        std::lock_guard lock(mutex);
        connected_at_end = connected_slots;
        restarts_at_end = read_file(dir / "systemctl.log");
      });
  EXPECT_THAT(connected_at_end,
              ElementsAre(std::pair{"vesk-parakeet", false}, std::pair{"vesk-whisper", true}));
  EXPECT_EQ(restarts_at_end, "systemctl --user restart drup.vesk.vesk.service\n");
}

// 600 into "Unload when idle (seconds)" on the Model tab: the window closes
// while the privileged run restarts the provider. The run goes on until the
// provider's configuration holds the value and its restart is done; only
// then does the process end.
TEST_F(WindowCloseTest, ASettingApplyEndsWithTheValueWrittenAndTheProviderRestarted) {
  drup.make_stateful("sleep-idle-seconds: 300\n", 0);
  held_call = "restart vesk-parakeet";
  drup.hold(held_call);
  const std::string row = "vesk-setting-sleep-idle-seconds";
  std::string config_at_end;
  std::vector<std::string> drup_at_end;
  run_and_close(
      {{"the Model tab", nullptr,
        [&] {
          adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), "model");
        }},
       {"600 applied",
        [&] {
          GtkWidget* entry = named(row);
          return entry && ADW_IS_ENTRY_ROW(entry) &&
                 std::string_view(gtk_editable_get_text(GTK_EDITABLE(entry))) == "300";
        },
        [&] {
          gtk_editable_set_text(GTK_EDITABLE(named(row)), "600");
          g_signal_emit_by_name(named(row), "apply");
        }}},
      [&] {
        const std::vector<std::string> calls = drup.calls();
        return std::find(calls.begin(), calls.end(), held_call) != calls.end();
      },
      [&] {
        config_at_end = drup.config();
        drup_at_end = drup.log();
      });
  EXPECT_EQ(config_at_end, "sleep-idle-seconds: 600\n");
  EXPECT_THAT(drup_at_end, ::testing::Contains("end restart vesk-parakeet"));
  EXPECT_THAT(pkexec.arguments(), ::testing::HasSubstr("<--apply-plan>"));
}

// Installing FunASR from the install dialog: the dialog and the window close
// while drupd holds the install request (as it does while it asks for an
// authorization). The request waits for drupd's answer, and only then does
// the process end; the following of the change ends with the window.
TEST_F(WindowCloseTest, AModelInstallWaitsForDrupdsAnswerToItsRequest) {
  // Set on drupd's side once it may answer, before it writes the answer: the
  // request cannot end on our side before that.
  std::atomic<bool> answered{false};
  drupd.on_request([this, &answered](const std::string& request, std::size_t) {
    if (!request.starts_with("POST /v2/drups/"))
      return;
    held_arrived = true;
    held_gate.wait();
    answered = true;
  });
  bool answered_at_end = false;
  std::string posted;
  run_and_close(
      {{"Install more models", [&] { return model_row(window, "Whisper") != nullptr; },
        [&] {
          VeskPage* page = VESK_VESK_PAGE(
              find_widget(GTK_WIDGET(window), [](GtkWidget* w) { return VESK_IS_VESK_PAGE(w); }));
          g_signal_emit_by_name(vesk_page_install_button(page).get(), "clicked");
        }},
       {"Install FunASR", [&] { return funasr_install_button() != nullptr; },
        [&] { g_signal_emit_by_name(funasr_install_button(), "clicked"); }}},
      [&] { return held_arrived.load(); }, [&] { answered_at_end = answered.load(); });
  EXPECT_TRUE(answered_at_end) << "drupd answered the install before the process ended";
  const std::vector<std::string> requests = drupd.requests();
  EXPECT_EQ(std::count_if(
                requests.begin(), requests.end(),
                [](const std::string& r) { return r.starts_with("POST /v2/drups/vesk-funasr "); }),
            1);
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& r) { return r.starts_with("GET /v2/changes/41"); }),
            0)
      << "the change is not followed once the window closed";
}

// Choosing Whisper, then closing the window while drupd holds the connect
// (Parakeet is disconnected by then) and launching again: the new window's
// chooser shows the switch to Whisper running and its Model tab says that
// the model is being changed, with nothing to edit; Whisper is not shown
// chosen before the switch is done (no model is connected meanwhile), and
// the rows keep taking input; it refuses a switch of its own, and within a
// second of the switch's end shows Whisper chosen and the Model tab
// Whisper's page.
TEST_F(WindowCloseTest, ASecondLaunchDuringASwitchShowsItRunningAndItsEnd) {
  connect_holds = true;
  std::map<std::string, bool> connected_at_end;
  std::string restarts_at_end;
  run_second_launch(
      {{"choose Whisper", [&] { return model_row(window, "Whisper") != nullptr; },
        [&] { adw_action_row_activate(ADW_ACTION_ROW(model_row(window, "Whisper"))); }}},
      [&] {
        std::lock_guard lock(mutex);
        return connect_waiting;
      },
      {{"the switch shows running",
        [&] {
          return chooser_shows(window, "Whisper") == ChooserShows{false, true, true, ""} &&
                 chooser_shows(window, "Parakeet") == ChooserShows{false, false, true, ""} &&
                 model_tab_status(window) ==
                     "Changing the model: Vesk is switching to Whisper. Its settings appear "
                     "here once the change is done." &&
                 !setting_row_shown();
        },
        [&] {
          GtkWidget* row = model_row(window, "Parakeet");
          gtk_check_button_set_active(
              GTK_CHECK_BUTTON(
                  find_widget(row, [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); })),
              TRUE);
        }}},
      [&] { connect_gate.open(); },
      [&] {
        return chooser_shows(window, "Whisper") == ChooserShows{true, false, true, ""} &&
               model_tab_title(window) == "Whisper";
      },
      [&] {
        std::lock_guard lock(mutex);
        connected_at_end = connected_slots;
        restarts_at_end = read_file(dir / "systemctl.log");
      });
  EXPECT_THAT(connected_at_end,
              ElementsAre(std::pair{"vesk-parakeet", false}, std::pair{"vesk-whisper", true}));
  EXPECT_EQ(restarts_at_end, "systemctl --user restart drup.vesk.vesk.service\n")
      << "one switch, one restart";
}

// 600 into "Unload when idle (seconds)", then closing the window while the
// privileged run restarts the provider and launching again: the new
// window's Model tab shows the apply running, refuses a second apply (no
// second privileged run starts, let alone a second prompt), and within a
// second of the apply's end shows the page free again with 600.
TEST_F(WindowCloseTest, ASecondLaunchDuringASettingApplyShowsItRunningAndItsEnd) {
  drup.make_stateful("sleep-idle-seconds: 300\n", 0);
  held_call = "restart vesk-parakeet";
  drup.hold(held_call);
  const std::string runs = (dir / "pkexec.runs").string();
  // Each privileged run leaves a start and an end line: two at once would
  // show as two starts in a row.
  pkexec.set_tail(fmt::format("echo start >>'{0}'\n\"$@\"\nstatus=$?\necho end >>'{0}'\n"
                              "exit $status\n",
                              runs));
  const std::string row = "vesk-setting-sleep-idle-seconds";
  auto show_model_tab = [&] {
    adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), "model");
  };
  std::string config_at_end;
  std::string runs_at_end;
  run_second_launch(
      {{"the Model tab", nullptr, show_model_tab},
       {"600 applied", [&] { return ADW_IS_ENTRY_ROW(named(row)) && entry_text(row) == "300"; },
        [&] {
          gtk_editable_set_text(GTK_EDITABLE(named(row)), "600");
          g_signal_emit_by_name(named(row), "apply");
        }}},
      [&] {
        const std::vector<std::string> calls = drup.calls();
        return std::find(calls.begin(), calls.end(), held_call) != calls.end();
      },
      {{"its Model tab", nullptr, show_model_tab},
       {"the apply shows running",
        [&] {
          const std::optional<ChooserShows> chooser = chooser_shows(window, "Parakeet");
          return apply_progress(row) == "Applying and restarting the model…" &&
                 entry_text(row) == "600" && chooser && !chooser->group_sensitive;
        },
        [&] {
          gtk_editable_set_text(GTK_EDITABLE(named(row)), "900");
          g_signal_emit_by_name(named(row), "apply");
        }}},
      [&] { drup.release(held_call); },
      [&] {
        const std::optional<ChooserShows> chooser = chooser_shows(window, "Parakeet");
        return !apply_progress(row) && entry_text(row) == "600" &&
               gtk_widget_get_can_target(named(row)) && chooser && chooser->group_sensitive;
      },
      [&] {
        config_at_end = drup.config();
        runs_at_end = read_file(runs);
      });
  EXPECT_EQ(config_at_end, "sleep-idle-seconds: 600\n");
  EXPECT_EQ(runs_at_end, "start\nend\n") << "one privileged run";
}

} // namespace
} // namespace vesk::test
