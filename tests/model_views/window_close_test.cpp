// Closing the main window while work it started changes the system: a model
// switch, a setting apply and a model install run to their end and hold the
// application until then, and only then does the process end; a second
// launch meanwhile opens a window that shows the work running, refuses a
// second change and shows the work's end. Each test runs the real
// application and main window over the real adapters: a fake drupd that
// keeps the connections, and fake drup, pkexec and systemctl scripts first
// on PATH; the work is held at one of them while the window closes through
// its close request.
#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "app/application.hpp"
#include "fake_drup.hpp"
#include "fake_drupd.hpp"
#include "fake_system_commands.hpp"
#include "scripted_components.hpp"
#include "thread_gate.hpp"
#include "model_views/install_control.hpp"
#include "app/main_window.hpp"
#include "ui/vesk_page.hpp"
#include "ui/visible_dialog.hpp"
#include "ui_test_support.hpp"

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

// How soon after its end a second window shows the end of the work. The
// sanitizer build renders the pages several times slower, and its suite
// runs beside the others' on shared cores: there the bound only tells an
// end shown from one never told.
#ifdef __SANITIZE_ADDRESS__
constexpr std::chrono::seconds end_shown_within{15};
#else
constexpr std::chrono::seconds end_shown_within{1};
#endif

class WindowCloseTest : public UiTest {
protected:
  WindowCloseTest() {
    for (const char* package : {"vesk-parakeet", "vesk-whisper"}) {
      const std::string app = std::string(package) + ".modelctl";
      drup.answer(fmt::format("info {}", package), fmt::format("commands:\n  - {}\n", app));
      drup.answer(fmt::format("run {} version --format=json", app), "{}\n");
      drup.answer(fmt::format("run {} status --format=json", app),
                  R"({"engine":"cpu","services":{"server":"active"}})");
      drup.answer(fmt::format("run {} list-models --format=json", app), R"({"models":[]})");
      drup.answer(fmt::format("run {} list-engines --format=json", app), R"({"engines":[]})");
      drup.answer(fmt::format("run {} get", app), "sleep-idle-seconds: 300\n");
    }
    drupd.set_router([this](const std::string& line) -> std::optional<FakeReply> {
      std::lock_guard lock(mutex);
      if (line.starts_with("GET /v2/drups "))
        return sync_reply(R"([{"name":"vesk","version":"0.3.3"},)"
                          R"({"name":"vesk-parakeet","version":"1.0"},)"
                          R"({"name":"vesk-whisper","version":"1.0"}])");
      if (line.starts_with("GET /v2/system-info"))
        return sync_reply(R"({"features":{"user-daemons":{"enabled":true}}})");
      if (line.starts_with("GET /v2/connections"))
        return sync_reply(connections_json());
      if (connect_holds && line.starts_with("POST /v2/interfaces"))
        return async_reply(std::to_string(next_change));
      if (connect_holds && line.starts_with("GET /v2/changes/5"))
        return interface_change_state(line);
      if (line.starts_with("GET /v2/changes?select=in-progress"))
        return sync_reply("[]");
      if (line.starts_with("POST /v2/interfaces"))
        return sync_reply("null");
      if (line.starts_with("POST /v2/drups/"))
        return async_reply("41");
      if (line.starts_with("GET /v2/changes/41"))
        return change_state_reply(false, "Doing");
      return error_reply(404, "not-found", "not found");
    });
    drupd.on_request([this](const std::string& request, std::size_t) {
      const bool interface = request.starts_with("POST /v2/interfaces");
      const bool connect = interface && request.find(R"("action":"connect")") != std::string::npos;
      {
        std::lock_guard lock(mutex);
        if (interface)
          for (auto& [package, connected] : connected_slots)
            if (request.find("\"" + package + "\"") != std::string::npos) {
              if (connect_holds)
                interface_changes[std::to_string(next_change++)] = {package, connect};
              else
                connected = connect;
            }
      }
      // A held request waits here, so drupd answers it only once let go.
      if (!held_request.empty() && request.starts_with(held_request) &&
          (held_request != "POST /v2/interfaces" || connect)) {
        held_arrived = true;
        held_gate.wait();
      }
    });
  }

  // The poll of an interface change while connects are held: done, and its
  // connection made or undone, unless it is a connect and `connect_gate` is
  // still shut. Under `mutex`.
  FakeReply interface_change_state(const std::string& line) {
    const std::string path = line.substr(4, line.find(' ', 4) - 4);
    const std::string id = path.substr(path.rfind('/') + 1);
    const auto change = interface_changes.find(id);
    if (change == interface_changes.end())
      return error_reply(404, "not-found", "no such change");
    const auto& [package, connect] = change->second;
    if (connect && !connect_gate.is_open()) {
      connect_waiting = true;
      return change_state_reply(false, "Doing");
    }
    connected_slots[package] = connect;
    return change_state_reply(true, "Done");
  }

  std::string connections_json() const {
    std::string slots;
    for (const auto& [package, connected] : connected_slots)
      slots += fmt::format(R"({}{{"drup":"{}","slot":"provider","attrs":{{)"
                           R"("content":"inference-provider","task":"speech-to-text"}},)"
                           R"("connections":[{}]}})",
                           slots.empty() ? "" : ",", package,
                           connected ? R"({"drup":"vesk","plug":"backend"})" : "");
    return R"({"slots":[)" + slots + "]}";
  }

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

  // The adapters the application gives a main window, and its start-up task
  // for the assessment: over the fake drupd and the scripts.
  StartupAdapters window_adapters() const {
    return StartupAdapters{
        runner, client, std::make_shared<DrupBackend>(runner, client),
        std::make_shared<SystemConfigurator>(build_program("VESK_CONFIG_BINARY"), runner, client),
        std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{})};
  }

  static void call_at_shutdown(GtkApplication* application, std::function<void()> at_end) {
    auto* end = new std::function<void()>(std::move(at_end));
    g_signal_connect_data(
        application, "shutdown",
        G_CALLBACK(+[](GApplication*, std::function<void()>* f) { (*f)(); }), end,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        G_CONNECT_DEFAULT);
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
        application_operations(application)->observe_end([&](const TrackedOperation&) {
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

  static bool shows_toast(MainWindow* window, const std::string& text) {
    if (!window)
      return false;
    for (GtkWidget* toast : find_widgets(GTK_WIDGET(window), is_toast_widget))
      for (const std::string& label : label_texts(toast))
        if (label == text)
          return true;
    return false;
  }

  // What the General tab's chooser shows of the row titled `title`.
  struct ChooserShows {
    bool chosen = false;
    bool spinning = false;
    bool group_sensitive = false;
    std::string description;
    bool operator==(const ChooserShows&) const = default;
  };
  static std::optional<ChooserShows> chooser_shows(MainWindow* window, const char* title) {
    GtkWidget* row = model_row(window, title);
    if (!row)
      return std::nullopt;
    VeskPage* page = VESK_VESK_PAGE(gtk_widget_get_ancestor(row, VESK_TYPE_VESK_PAGE));
    Ref<AdwPreferencesGroup> group = vesk_page_model_group(page);
    GtkWidget* radio = find_widget(row, [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); });
    // The row's own spinner, not the hidden one of its install control.
    GtkWidget* spinner = find_widget(row, [](GtkWidget* w) {
      return GTK_IS_SPINNER(w) && gtk_widget_is_visible(w) &&
             gtk_spinner_get_spinning(GTK_SPINNER(w));
    });
    const char* description = adw_preferences_group_get_description(group);
    return ChooserShows{radio && gtk_check_button_get_active(GTK_CHECK_BUTTON(radio)),
                        spinner != nullptr, gtk_widget_get_sensitive(GTK_WIDGET(group.get())),
                        description ? description : ""};
  }

  // The title of the Model tab's visible page.
  static std::string model_tab_title(MainWindow* window) {
    NavigationPage* shown = navigation_view_get_visible_page(main_window_get_backend_nav(window));
    return shown ? navigation_page_get_title(shown) : "";
  }

  // The text of the apply's progress label on the row named `row`; none
  // without one.
  std::optional<std::string> apply_progress(const std::string& row) const {
    GtkWidget* entry = named(row);
    GtkWidget* label = entry ? find_widget(entry,
                                           [](GtkWidget* w) {
                                             return std::string_view("vesk-apply-progress") ==
                                                    gtk_widget_get_name(w);
                                           })
                             : nullptr;
    if (!label)
      return std::nullopt;
    return gtk_label_get_text(GTK_LABEL(label));
  }

  std::string entry_text(const std::string& row) const {
    GtkWidget* entry = named(row);
    return entry && ADW_IS_ENTRY_ROW(entry) ? gtk_editable_get_text(GTK_EDITABLE(entry)) : "";
  }

  // The first widget under the window named `name`, or null.
  GtkWidget* named(const std::string& name) const {
    if (!window)
      return nullptr;
    return find_widget(GTK_WIDGET(window),
                       [&](GtkWidget* w) { return name == gtk_widget_get_name(w); });
  }

  // The install button of the install dialog's FunASR row, or null.
  GtkWidget* funasr_install_button() const {
    if (!window)
      return nullptr;
    Ref<GtkWindow> dialog = window_visible_dialog(GTK_WINDOW(window));
    if (!dialog)
      return nullptr;
    GtkWidget* row = find_widget(GTK_WIDGET(dialog.get()), [](GtkWidget* w) {
      return ADW_IS_ACTION_ROW(w) &&
             std::string_view("FunASR") == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w));
    });
    GtkWidget* control =
        row ? find_widget(row, [](GtkWidget* w) { return VESK_IS_INSTALL_CONTROL(w); }) : nullptr;
    return control ? GTK_WIDGET(install_control_get_button(VESK_INSTALL_CONTROL(control)))
                   : nullptr;
  }

  // The General tab's chooser row titled `title`, or null.
  static GtkWidget* model_row(MainWindow* window, const char* title) {
    if (!window)
      return nullptr;
    VeskPage* page = VESK_VESK_PAGE(
        find_widget(GTK_WIDGET(window), [](GtkWidget* w) { return VESK_IS_VESK_PAGE(w); }));
    if (!page)
      return nullptr;
    return find_widget(GTK_WIDGET(page), [title](GtkWidget* w) {
      return ADW_IS_ACTION_ROW(w) &&
             std::string_view(title) == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w));
    });
  }

  TempDir dir;
  FakeDrup drup{dir.path()};
  FakePkexec pkexec{drup.bin(), dir.path()};
  FakeSystemctl systemctl{drup.bin(), dir / "systemctl.log"};
  FakeDrupd drupd;
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  std::shared_ptr<DrupdClient> client = std::make_shared<DrupdClient>(
      drupd.socket_path(), DrupdTimeouts{.change_poll_interval = 10ms});

  MainWindow* window = nullptr; // while it is open
  mutable std::mutex mutex;
  std::map<std::string, bool> connected_slots{{"vesk-parakeet", true}, {"vesk-whisper", false}};
  // The request drupd holds until the window has closed ("POST
  // /v2/interfaces" holds the connect), and the drup call the script holds.
  std::string held_request;
  std::string held_call = "none";
  std::atomic<bool> held_arrived{false};
  Gate held_gate;
  // Without blocking drupd: interface actions answer as changes, and a
  // connect's change stays in progress until `connect_gate` opens (drupd
  // answers everything else meanwhile). Set before the run.
  bool connect_holds = false;
  Gate connect_gate;
  bool connect_waiting = false; // a poll found the connect held; under `mutex`
  int next_change = 50;         // the next interface change's id; under `mutex`
  // Interface changes by id: the package and whether it is a connect.
  std::map<std::string, std::pair<std::string, bool>> interface_changes;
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
// chooser shows the switch to Whisper running, refuses a switch of its own,
// and within a second of the switch's end shows Whisper chosen and the
// Model tab Whisper's page.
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
          // The Model tab keeps its placeholder until the switch has ended.
          return chooser_shows(window, "Whisper") == ChooserShows{true, true, false, ""} &&
                 chooser_shows(window, "Parakeet") == ChooserShows{false, false, false, ""} &&
                 model_tab_title(window) == "Model";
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
