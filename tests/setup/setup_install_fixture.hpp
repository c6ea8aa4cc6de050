// The install tests' machine: the fake pkexec runs the built privileged
// runner against a fake drup whose calls change a small machine that the
// fake drupd reads back, and desktop components that record their set-ups.
// Shared by the install tests and their screenshot program.
#pragma once

#include "ui/toast_overlay.hpp"
#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "fake_desktop_shortcuts.hpp"
#include "fake_drupd.hpp"
#include "fake_system_commands.hpp"
#include "log_checks.hpp"
#include "shortcut_fixture.hpp"
#include "steerable_timer.hpp"
#include "setup/setup_install.hpp"
#include "setup/setup_recheck.hpp"
#include "setup/setup_wizard.hpp"
#include "ui/navigation_view.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui_test_support.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>

namespace vesk::test {

using namespace std::chrono_literals;
using C = SetupComponent;
using S = ComponentStatus;
using Kind = DesktopComponentStatus::Kind;

// The desktop's components: a status each, a set-up that turns it on or is
// refused, and whether the desktop still lists it.
class RecordingComponents final : public DesktopComponents {
public:
  struct Entry {
    DesktopComponent component;
    DesktopComponentStatus status;
    std::optional<DesktopComponentError> refusal;
    bool listed = true;
    std::optional<SetUpObstacle> obstacle; // what set_up_obstacle answers
  };
  std::vector<Entry> entries;
  std::vector<std::string> set_ups;
  // A held one: each set-up, once recorded, waits until the test opens the
  // gate it found.
  std::optional<TaskGate> hold;

  std::vector<DesktopComponent> components() override {
    std::vector<DesktopComponent> listed;
    for (const Entry& entry : entries)
      if (entry.listed)
        listed.push_back(entry.component);
    return listed;
  }
  Task<DesktopComponentStatus> status(std::string id) override {
    DesktopComponentStatus status = DesktopComponentStatus::of(Kind::NotInstalled);
    for (const Entry& entry : entries)
      if (entry.component.id == id)
        status = entry.status;
    co_return status;
  }
  std::optional<SetUpObstacle> set_up_obstacle(const std::string& id) override {
    for (const Entry& entry : entries)
      if (entry.component.id == id)
        return entry.obstacle;
    return std::nullopt;
  }
  Task<vesk::expected<void, DesktopComponentError>> set_up(std::string id) override {
    set_ups.push_back(id);
    if (const std::optional<TaskGate> gate = hold) {
      Task<void> pass = gate->pass();
      co_await pass;
    }
    // Answers on a later turn of the context, as a set-up over the bus does.
    co_await sleep_for(0ms);
    for (Entry& entry : entries)
      if (entry.component.id == id) {
        if (entry.refusal)
          co_return vesk::unexpected(*entry.refusal);
        entry.status = DesktopComponentStatus::of(Kind::Active);
      }
    co_return vesk::expected<void, DesktopComponentError>{};
  }
};

inline RecordingComponents::Entry ibus(Kind kind) {
  return {{"ibus", DesktopComponentKind::InputMethod}, DesktopComponentStatus::of(kind), {}, true};
}
inline RecordingComponents::Entry hud_host(Kind kind) {
  return {{"hud-host", DesktopComponentKind::StatusSurface},
          DesktopComponentStatus::of(kind),
          {},
          true};
}

inline std::vector<std::string> onboarding_lines() {
  std::vector<std::string> lines;
  for (const std::string& text : logged_texts(G_LOG_LEVEL_MESSAGE))
    if (text.starts_with("onboarding "))
      lines.push_back(text.substr(11));
  return lines;
}

inline std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(path))
    return lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// One install change of drupd with a running download of `done` bytes.
inline std::string download_change(const std::string& package, std::uint64_t done,
                                   std::uint64_t total) {
  return fmt::format(
      R"({{"id":"7","kind":"install-drup","ready":false,"status":"Doing",)"
      R"("summary":"Install \"{0}\" drup","tasks":[{{"kind":"download-drup","status":"Doing",)"
      R"("progress":{{"label":"{0}","done":{1},"total":{2}}},)"
      R"("data":{{"affected-drups":["{0}"]}}}}]}})",
      package, done, total);
}

class SetupInstallTest : public UiTest {
protected:
  ~SetupInstallTest() override {
    // A test that failed while drupd's thread held a read lets it go.
    {
      std::lock_guard lock(mutex);
      hold_system_info = false;
    }
    system_info_released.notify_all();
  }
  SetupInstallTest() {
    std::filesystem::create_directories(state);
    // drup, as the privileged runner starts it: each call changes the machine.
    write_script(dir / "bin" / "drup",
                 "S='" + state.string() +
                     "'\n"
                     "for a in \"$@\"; do printf '<%s>' \"$a\"; done >>\"$S/../drup.log\"\n"
                     "echo >>\"$S/../drup.log\"\n"
                     "case \"$1\" in\n"
                     "set) touch \"$S/daemons\";;\n"
                     "install) if [ -e \"$S/fail-$3\" ]; then\n"
                     "    echo \"error: cannot install $3: store unreachable\" >&2; exit 1; fi\n"
                     "  touch \"$S/$3\";;\n"
                     "connect) p=\"${3%:provider}\"; touch \"$S/connected-$p\";;\n"
                     "esac\n");
    set_pkexec_tail("");
    write_script(dir / "bin" / "systemctl",
                 "echo \"systemctl $*\" >>'" + (dir / "systemctl.log").string() + "'\n");
    drupd.set_router([this](const std::string& line) -> std::optional<FakeReply> {
      std::unique_lock lock(mutex);
      requests.push_back(line);
      // A held read of the system's features waits (on drupd's thread) for the test.
      if (line.starts_with("GET /v2/system-info"))
        system_info_released.wait(lock, [this] { return !hold_system_info; });
      if (line.starts_with("GET /v2/system-info") && fail_system_info)
        return error_reply(500, "internal-error", "the features cannot be read");
      if (line.starts_with("GET /v2/system-info"))
        return sync_reply(fmt::format(R"({{"features":{{"user-daemons":{{"enabled":{}}}}}}})",
                                      has("daemons") ? "true" : "false"));
      if (line.starts_with("GET /v2/drups ")) {
        FakeReply reply = sync_reply(drups_json());
        if (std::exchange(vesk_after_read, false))
          put("vesk");
        return reply;
      }
      if (line.starts_with("GET /v2/connections"))
        return sync_reply(connections_json());
      if (line.starts_with("GET /v2/changes/")) {
        if (!change_reads.empty()) {
          std::string next = change_reads.front();
          if (change_reads.size() > 1)
            change_reads.pop_front();
          return sync_reply(next);
        }
      }
      if (line.starts_with("GET /v2/changes")) {
        ++change_polls;
        if (!change_answers.empty()) {
          std::string next = change_answers.front();
          change_answers.pop_front();
          return FakeReply{http_response(200, sync_envelope(next)), change_delay, false};
        }
        return FakeReply{http_response(200, sync_envelope("[]")), change_delay, false};
      }
      return std::nullopt;
    });
  }

  bool has(const std::string& name) const { return std::filesystem::exists(state / name); }
  void put(const std::string& name) { write_file(state / name, ""); }

  std::string drups_json() const {
    std::string list;
    for (const char* name : {"vesk", "vesk-parakeet", "vesk-whisper", "vesk-funasr"})
      if (has(name))
        list += fmt::format(R"({}{{"name":"{}","version":"1.0"}})", list.empty() ? "" : ",", name);
    return "[" + list + "]";
  }
  std::string connections_json() const {
    std::string slots;
    for (const char* name : {"vesk-parakeet", "vesk-whisper", "vesk-funasr"}) {
      if (!has(name))
        continue;
      slots += fmt::format(
          R"({}{{"drup":"{}","slot":"provider","interface":"content",)"
          R"("attrs":{{"content":"inference-provider"}},"connections":[{}]}})",
          slots.empty() ? "" : ",", name,
          has(std::string("connected-") + name) ? R"({"drup":"vesk","plug":"backend"})" : "");
    }
    return R"({"slots":[)" + slots + "]}";
  }

  // pkexec's tail after it counted its run: held while the fifo exists,
  // then `tail` (empty: run the privileged runner).
  void set_pkexec_tail(const std::string& tail) {
    pkexec.set_tail("echo run >>'" + (dir / "pkexec.runs").string() + "'\n" + "if [ -p '" +
                    fifo().string() + "' ]; then read _ <'" + fifo().string() + "'; fi\n" +
                    (tail.empty() ? "\"$@\"\n" : tail));
  }
  std::filesystem::path fifo() const { return dir / "hold"; }
  void hold_pkexec() { ASSERT_EQ(mkfifo(fifo().c_str(), 0600), 0); }
  int pkexec_runs() const { return static_cast<int>(file_lines(dir / "pkexec.runs").size()); }
  // Lets a held pkexec go on; true once it was waiting.
  bool release_pkexec() {
    if (!iterate_until([&] { return pkexec_runs() > 0; }, 10s))
      return false;
    const int fd = ::open(fifo().c_str(), O_WRONLY);
    std::filesystem::remove(fifo());
    if (fd < 0)
      return false;
    const bool written = write(fd, "\n", 1) == 1;
    ::close(fd);
    return written;
  }

  // Every wait of the wizards the fixture builds.
  std::shared_ptr<SteerableTimer> timer = std::make_shared<SteerableTimer>();
  // Their delays; the re-check's own tests shorten its interval.
  SetupWizardDelays delays{.change_poll_interval = 50ms,
                           .recheck_interval = 10s,
                           .advance_delay = 300ms,
                           .daemon_wait = 100ms};

  // The wizard as built, of `application` if any; open() waits for its
  // languages and shows its components step.
  std::shared_ptr<SetupWizard> build(SetupAssessment assessment, LanguageLookup languages,
                                     GtkWindow* parent = nullptr,
                                     GtkApplication* application = nullptr) {
    SetupWizardOptions options;
    options.application = application;
    // The work that outlives the wizard runs in its application's scope, as
    // in the program's; a wizard on its own keeps it.
    if (application)
      options.lasting_tasks = &object_tasks(application);
    options.assessment = std::move(assessment);
    options.ports = {std::make_shared<DrupBackend>(runner, client),
                     std::make_shared<SystemConfigurator>(vesk_config, runner, client), desktop(),
                     settings_store};
    options.languages = std::move(languages);
    options.parent = parent;
    options.shortcuts = std::shared_ptr<DesktopShortcuts>(shortcuts);
    options.has_nvidia_gpu = false;
    options.timer = timer;
    options.delays = delays;
    options.operations = operations;
    return build_setup_wizard(std::move(options));
  }
  // Opens the wizard on the components step once `languages` has answered
  // (unless it is held: `answers` false) and its window is active.
  std::shared_ptr<SetupWizard> open(SetupAssessment assessment, LanguageLookup languages,
                                    GtkWindow* parent = nullptr, bool answers = true) {
    const std::size_t offers = offers_logged();
    std::shared_ptr<SetupWizard> wizard =
        build(std::move(assessment), std::move(languages), parent);
    if (answers) {
      EXPECT_TRUE(iterate_until([&] { return offers_logged() > offers; }));
    }
    // The display server activates the window when it gets to it: on the
    // components step that would start a re-check of its own, reading drupd
    // while the test counts what its own steps read.
    EXPECT_TRUE(iterate_until(
        [&] { return gtk_window_is_active(GTK_WINDOW(wizard->onboarding_window())); }));
    click_next(*wizard);
    settle();
    return wizard;
  }
  // The start-up wizard in a running application: its components step, the
  // install pressed, the wizard closed (its only window) once `closing_time`
  // holds, then `let_go` once no window is left. `at_end` runs when the
  // application shuts down. The steps are taken only while the application
  // still runs: a step left out means the process ended before it.
  ApplicationRun install_then_close(SetupAssessment assessment, std::function<bool()> closing_time,
                                    std::function<void()> let_go, std::function<void()> at_end) {
    Ref<AdwApplication> app = adopt(adw_application_new(
        ("com.halvaren.Vesk.Config.InstallCloseTest.p" + std::to_string(getpid())).c_str(),
        G_APPLICATION_NON_UNIQUE));
    GtkApplication* application = GTK_APPLICATION(app.get());
    std::shared_ptr<SetupWizard> wizard;
    const std::size_t offers = offers_logged();
    auto* end = new std::function<void()>(std::move(at_end));
    g_signal_connect_data(
        app.get(), "shutdown", G_CALLBACK(+[](GApplication*, std::function<void()>* f) { (*f)(); }),
        end, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        G_CONNECT_DEFAULT);
    const std::vector<RunStep> steps = {
        {"the components step", [&] { return offers_logged() > offers; },
         [&] { click_next(*wizard); }},
        {"Install all components", [&] { return tag(*wizard) == "components"; },
         [&] { click_install(*wizard); }},
        {"the wizard closes", closing_time,
         [&] {
           GtkWindow* window = GTK_WINDOW(wizard->onboarding_window());
           wizard.reset(); // the window holds the only reference
           gtk_window_close(window);
         }},
        {"the held step goes on",
         [&] { return gtk_application_get_windows(application) == nullptr; }, std::move(let_go)},
    };
    ApplicationRun run = run_application_steps(
        G_APPLICATION(app.get()),
        [&] {
          wizard =
              build(std::move(assessment), fixed_language_lookup({"en_US"}), nullptr, application);
        },
        steps);
    EXPECT_TRUE(run.ended_by_itself) << "the application is still held";
    EXPECT_THAT(run.missed(steps), ::testing::IsEmpty()) << "the process ended before";
    return run;
  }

  // The assessment of the machine as it is now.
  SetupAssessment assess() {
    auto backend = std::make_shared<DrupBackend>(runner, client);
    auto configurator = std::make_shared<SystemConfigurator>(vesk_config, runner, client);
    std::optional<AssessmentOutcome> outcome =
        block_on(assess_components(backend, configurator, desktop()));
    return outcome ? outcome->assessment : SetupAssessment{};
  }

  static std::string tag(const SetupWizard& wizard) {
    NavigationPage* page = navigation_view_get_visible_page(
        get_onboarding_navigation(wizard.onboarding_window()).get());
    const char* text = page ? navigation_page_get_tag(page) : nullptr;
    return text ? text : "";
  }
  // Ends the re-check's delay now, once the step armed it (it polls while
  // something is missing).
  void fire_recheck() {
    ASSERT_TRUE(iterate_until([&] { return timer->waits(delays.recheck_interval); }, 5s));
    ASSERT_TRUE(timer->expire(delays.recheck_interval));
  }
  // The forward button: Next on the first two steps, Done on the last.
  static void click_next(const SetupWizard& wizard) {
    g_signal_emit_by_name(get_onboarding_forward_button(wizard.onboarding_window()).get(),
                          "clicked");
  }
  static void click_install(const SetupWizard& wizard) {
    g_signal_emit_by_name(get_components_install_button(wizard.components_step()).get(), "clicked");
  }
  static std::string status_text(const SetupWizard& wizard) {
    return gtk_label_get_text(get_components_status_label(wizard.components_step()));
  }
  // Whether the step shows a run under way (an install or a set-up run):
  // its install button is dimmed and takes no clicks.
  static bool busy(const SetupWizard& wizard) {
    GtkWidget* install = GTK_WIDGET(get_components_install_button(wizard.components_step()).get());
    return gtk_widget_has_css_class(install, "dim-label") && !gtk_widget_get_can_target(install);
  }
  // What the components step's widgets show, as a user reads them.
  struct StepWidgets {
    std::string caption;
    bool button_visible = false;
    bool button_sensitive = false;
    bool button_targetable = false;
    bool button_dim = false;
    bool button_suggested = false;
    std::string status;
    bool spinner = false;
    bool warning = false;
    bool status_dim = false;
    bool next_sensitive = false;
    bool next_suggested = false;
    bool operator==(const StepWidgets&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const StepWidgets& w) {
      return out << "{" << w.caption << ", visible " << w.button_visible << ", sensitive "
                 << w.button_sensitive << ", targetable " << w.button_targetable << ", dim "
                 << w.button_dim << ", suggested " << w.button_suggested << ", status \""
                 << w.status << "\", spinner " << w.spinner << ", warning " << w.warning
                 << ", status dim " << w.status_dim << ", next " << w.next_sensitive << "/"
                 << w.next_suggested << "}";
    }
  };
  static StepWidgets step_widgets(const SetupWizard& wizard) {
    OnboardingComponents* page = wizard.components_step();
    GtkWidget* install = GTK_WIDGET(get_components_install_button(page).get());
    GtkWidget* label = GTK_WIDGET(get_components_status_label(page).get());
    GtkWidget* next = GTK_WIDGET(get_onboarding_forward_button(wizard.onboarding_window()).get());
    return {read_install_button_text(page),
            static_cast<bool>(gtk_widget_get_visible(install)),
            static_cast<bool>(gtk_widget_get_sensitive(install)),
            static_cast<bool>(gtk_widget_get_can_target(install)),
            static_cast<bool>(gtk_widget_has_css_class(install, "dim-label")),
            static_cast<bool>(gtk_widget_has_css_class(install, "suggested-action")),
            gtk_label_get_text(GTK_LABEL(label)),
            static_cast<bool>(
                gtk_widget_get_visible(GTK_WIDGET(get_components_status_spinner(page).get()))),
            static_cast<bool>(
                gtk_widget_get_visible(GTK_WIDGET(get_components_status_warning(page).get()))),
            static_cast<bool>(gtk_widget_has_css_class(label, "dim-label")),
            static_cast<bool>(gtk_widget_get_sensitive(next)),
            static_cast<bool>(gtk_widget_has_css_class(next, "suggested-action"))};
  }
  // The install button's accessible description matches `text`; none
  // when `text` is empty.
  static void expect_install_description(const SetupWizard& wizard, const std::string& text) {
    GtkAccessible* install =
        GTK_ACCESSIBLE(get_components_install_button(wizard.components_step()).get());
    if (text.empty()) {
      EXPECT_FALSE(gtk_test_accessible_has_property(install, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION));
      return;
    }
    GCharPtr differs(gtk_test_accessible_check_property(
        install, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text.c_str()));
    EXPECT_FALSE(differs) << differs.get();
  }
  static std::vector<std::string> toasts(const SetupWizard& wizard) {
    return toast_titles(get_onboarding_overlay(wizard.onboarding_window()));
  }
  // Dismisses the toasts, as their close buttons would, until none is left.
  static void dismiss_toasts(const SetupWizard& wizard) {
    Ref<VeskToastOverlay> overlay = get_onboarding_overlay(wizard.onboarding_window());
    while (AdwToast* shown = vesk_toast_overlay_get_shown_toast(overlay)) {
      vesk_toast_dismiss(shown);
      settle();
    }
    EXPECT_TRUE(iterate_until([&] { return toasts(wizard).empty(); }));
  }
  // The report behind the components step's own Details ("no Details":
  // none shown).
  static std::string step_report(const SetupWizard& wizard) {
    return open_toast_report(GTK_WIDGET(wizard.components_step()));
  }
  // The "offer: …" lines logged so far: each wizard logs one once its
  // languages answered.
  static std::size_t offers_logged() {
    const auto lines = onboarding_lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("offer: "); });
  }
  // Whether `line` was logged since the line numbered `from`.
  bool logged_since(std::size_t from, std::string_view line) const {
    const auto lines = lines_since(from);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Opens the toast's report and gives its details ("no Details": no toast).
  static std::string report(const SetupWizard& wizard) {
    Ref<VeskToastOverlay> overlay = get_onboarding_overlay(wizard.onboarding_window());
    return open_toast_report(GTK_WIDGET(overlay.get()));
  }
  static void close(const SetupWizard& wizard) {
    gtk_window_close(GTK_WINDOW(wizard.onboarding_window()));
    settle();
  }
  std::vector<std::string> lines_since(std::size_t from) const {
    const auto lines = onboarding_lines();
    return std::vector<std::string>(lines.begin() + std::min(from, lines.size()), lines.end());
  }
  // How often drupd was asked for the changes (it counts on its own thread).
  int changes_polled() {
    std::lock_guard lock(mutex);
    return change_polls;
  }
  std::size_t count_requests(std::string_view prefix) {
    std::lock_guard lock(mutex);
    return std::count_if(requests.begin(), requests.end(),
                         [&](const std::string& r) { return r.starts_with(prefix); });
  }

  TempDir dir;
  std::filesystem::path state = dir / "state";
  PathPrefix path{dir / "bin"};
  FakePkexec pkexec{dir / "bin", dir.path()};
  FakeDrupd drupd;
  std::mutex mutex;
  std::vector<std::string> requests;
  std::deque<std::string> change_answers; // the changes polls' answers, front first
  std::deque<std::string> change_reads;   // one change's reads; the last one stays
  std::chrono::milliseconds change_delay{0};
  bool hold_system_info = false; // the next reads of the features wait until it is false
  bool fail_system_info = false; // the reads of the features fail
  std::condition_variable system_info_released;
  int change_polls = 0;
  bool vesk_after_read = false; // the app appears right after the next read of the drups
  const std::string vesk_config = build_program("VESK_CONFIG_BINARY");
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  std::shared_ptr<DrupdClient> client = std::make_shared<DrupdClient>(drupd.socket_path());
  std::shared_ptr<RecordingComponents> components = std::make_shared<RecordingComponents>();
  // A desktop's own components in place of the recording ones, when set.
  std::shared_ptr<DesktopComponents> host_components;
  std::shared_ptr<DesktopComponents> desktop() const {
    return host_components ? host_components : components;
  }
  std::shared_ptr<FakeDesktopShortcuts> shortcuts = std::make_shared<FakeDesktopShortcuts>();
  // The dictation settings of the wizards the fixture builds; none by default.
  std::shared_ptr<SettingsStore> settings_store;
  // The application's long operation the wizards share; none: each its own.
  std::shared_ptr<OperationTracker> operations;
};

} // namespace vesk::test
