// Closing the main window while work it started changes the system: a model
// switch, a setting apply and a model install run to their end and hold the
// application until then, and only then does the process end. Each test
// runs the real application and main window over the real adapters: a fake
// drupd that keeps the connections, and fake drup, pkexec and systemctl
// scripts first on PATH; the work is held at one of them while the window
// closes through its close request.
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
#include <map>
#include <mutex>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
      if (line.starts_with("GET /v2/connections"))
        return sync_reply(connections_json());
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
            if (request.find("\"" + package + "\"") != std::string::npos)
              connected = connect;
      }
      // A held request waits here, so drupd answers it only once let go.
      if (!held_request.empty() && request.starts_with(held_request) &&
          (held_request != "POST /v2/interfaces" || connect)) {
        held_arrived = true;
        held_gate.wait();
      }
    });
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
    // The window's own adapters, as the application gives them.
    MainWindowServices services{
        StartupAdapters{
            runner, client, std::make_shared<DrupBackend>(runner, client),
            std::make_shared<SystemConfigurator>(build_program("VESK_CONFIG_BINARY"), runner,
                                                 client),
            std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{})},
        [] { return open_window_settings(process_environment()); }};
    auto* end = new std::function<void()>(std::move(at_end));
    g_signal_connect_data(
        application, "shutdown",
        G_CALLBACK(+[](GApplication*, std::function<void()>* f) { (*f)(); }), end,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        G_CONNECT_DEFAULT);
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

} // namespace
} // namespace vesk::test
