// Installing the missing components from the wizard and re-checking them,
// over the real system configurator, drupd client and model backend: a
// fake pkexec runs the built privileged runner against a fake drup whose
// calls change a small machine that the fake drupd reads back; the
// desktop's components record their set-ups.
#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "fake_desktop_shortcuts.hpp"
#include "fake_drupd.hpp"
#include "fake_system_commands.hpp"
#include "log_checks.hpp"
#include "shortcut_fixture.hpp"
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
#include <deque>
#include <mutex>
#include <sstream>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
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
  };
  std::vector<Entry> entries;
  std::vector<std::string> set_ups;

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
  Task<vesk::expected<void, DesktopComponentError>> set_up(std::string id) override {
    set_ups.push_back(id);
    co_await sleep_for(5ms);
    for (Entry& entry : entries)
      if (entry.component.id == id) {
        if (entry.refusal)
          co_return vesk::unexpected(*entry.refusal);
        entry.status = DesktopComponentStatus::of(Kind::Active);
      }
    co_return vesk::expected<void, DesktopComponentError>{};
  }
};

RecordingComponents::Entry ibus(Kind kind) {
  return {{"ibus", DesktopComponentKind::InputMethod}, DesktopComponentStatus::of(kind), {}, true};
}
RecordingComponents::Entry hud_host(Kind kind) {
  return {{"hud-host", DesktopComponentKind::StatusSurface},
          DesktopComponentStatus::of(kind),
          {},
          true};
}

std::vector<std::string> onboarding_lines() {
  std::vector<std::string> lines;
  for (const std::string& text : logged_texts(G_LOG_LEVEL_MESSAGE))
    if (text.starts_with("onboarding "))
      lines.push_back(text.substr(11));
  return lines;
}

std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(path))
    return lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// One install change of drupd with a running download of `done` bytes.
std::string download_change(const std::string& package, std::uint64_t done, std::uint64_t total) {
  return fmt::format(
      R"({{"id":"7","kind":"install-drup","ready":false,"status":"Doing",)"
      R"("summary":"Install \"{0}\" drup","tasks":[{{"kind":"download-drup","status":"Doing",)"
      R"("progress":{{"label":"{0}","done":{1},"total":{2}}},)"
      R"("data":{{"affected-drups":["{0}"]}}}}]}})",
      package, done, total);
}

class SetupInstallTest : public UiTest {
protected:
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
      std::lock_guard lock(mutex);
      requests.push_back(line);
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

  std::shared_ptr<SetupWizard> open(SetupAssessment assessment, LanguageLookup languages,
                                    GtkWindow* parent = nullptr) {
    SetupWizardOptions options;
    options.assessment = std::move(assessment);
    options.ports = {std::make_shared<DrupBackend>(runner, client),
                     std::make_shared<SystemConfigurator>(vesk_config, runner, client), components,
                     nullptr};
    options.languages = std::move(languages);
    options.parent = parent;
    options.shortcuts = std::shared_ptr<DesktopShortcuts>(shortcuts);
    options.has_nvidia_gpu = false;
    std::shared_ptr<SetupWizard> wizard = build_setup_wizard(std::move(options));
    wizard->daemon_wait = 100ms;
    wizard->advance_delay = 300ms;
    wizard->change_poll_interval = 50ms;
    wizard->recheck_interval = 10s; // the re-check's own tests shorten it
    iterate_until([&] { return wizard->languages.has_value(); }, 2s);
    show_wizard_page(*wizard, OnboardingStep::Components);
    settle();
    return wizard;
  }
  // The assessment of the machine as it is now.
  SetupAssessment assess() {
    auto backend = std::make_shared<DrupBackend>(runner, client);
    auto configurator = std::make_shared<SystemConfigurator>(vesk_config, runner, client);
    std::optional<AssessmentOutcome> outcome =
        block_on(assess_components(backend, configurator, components));
    return outcome ? outcome->assessment : SetupAssessment{};
  }

  static std::string tag(const SetupWizard& wizard) {
    NavigationPage* page =
        navigation_view_get_visible_page(get_onboarding_navigation(wizard.window).get());
    const char* text = page ? navigation_page_get_tag(page) : nullptr;
    return text ? text : "";
  }
  static void click_install(const SetupWizard& wizard) {
    g_signal_emit_by_name(get_components_install_button(wizard.components_page).get(), "clicked");
  }
  static std::string status_text(const SetupWizard& wizard) {
    return gtk_label_get_text(get_components_status_label(wizard.components_page));
  }
  static std::vector<std::string> toasts(const SetupWizard& wizard) {
    return toast_titles(get_onboarding_overlay(wizard.window));
  }
  // Opens the toast's report and gives its details ("no Details": no toast).
  static std::string report(const SetupWizard& wizard) {
    Ref<AdwToastOverlay> overlay = get_onboarding_overlay(wizard.window);
    GtkWidget* details = find_button_labelled(GTK_WIDGET(overlay.get()), "Details");
    if (!details)
      return "no Details";
    g_signal_emit_by_name(details, "clicked");
    settle();
    std::string text = "no report";
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* item = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
      if (VESK_IS_OPERATION_ERROR_DIALOG(item)) {
        text = get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(item));
        gtk_window_destroy(GTK_WINDOW(item));
      }
      g_object_unref(item);
    }
    settle();
    return text;
  }
  static void close(const SetupWizard& wizard) {
    gtk_window_close(GTK_WINDOW(wizard.window.get()));
    settle();
  }
  std::vector<std::string> lines_since(std::size_t from) const {
    const auto lines = onboarding_lines();
    return std::vector<std::string>(lines.begin() + std::min(from, lines.size()), lines.end());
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
  int change_polls = 0;
  bool vesk_after_read = false; // the app appears right after the next read of the drups
  const std::string vesk_config = build_program("VESK_CONFIG_BINARY");
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  std::shared_ptr<DrupdClient> client = std::make_shared<DrupdClient>(drupd.socket_path());
  std::shared_ptr<RecordingComponents> components = std::make_shared<RecordingComponents>();
  std::shared_ptr<FakeDesktopShortcuts> shortcuts = std::make_shared<FakeDesktopShortcuts>();
};

TEST_F(SetupInstallTest, OnePromptPutsABareMachineInPlaceAndTheSetUpFollowsByItself) {
  components->entries = {ibus(Kind::NotSetUp), hud_host(Kind::NotSetUp)};
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  const std::size_t from = onboarding_lines().size();
  click_install(*wizard);
  ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 30s))
      << ::testing::PrintToString(lines_since(from));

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
    ASSERT_TRUE(iterate_until([&] { return !wizard->installing; }, 30s));
    const std::vector<std::string> lines = lines_since(from);
    EXPECT_EQ(pkexec_runs(), c.plan ? 1 : 0);
    if (c.plan)
      EXPECT_THAT(lines,
                  ::testing::Contains(std::string("set-up: ") + c.plan + " under one prompt"));
    EXPECT_EQ(file_lines(dir / "drup.log"), c.drup_calls);
    EXPECT_EQ(components->set_ups, c.set_ups);
    EXPECT_THAT(lines, ::testing::Contains("install: done"));
    close(*wizard);
  }

  // Without a language answer the button does nothing.
  std::filesystem::remove(dir / "pkexec.runs");
  GatedLanguageLookup gated = gated_language_lookup({"en_US"});
  std::shared_ptr<SetupWizard> wizard =
      open({{C::UserDaemons, S::Missing}, {C::Vesk, S::Missing}, {C::Model, S::Missing}},
           std::move(gated.lookup));
  const std::size_t from = onboarding_lines().size();
  click_install(*wizard);
  settle();
  EXPECT_FALSE(wizard->installing);
  EXPECT_TRUE(lines_since(from).empty());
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
  EXPECT_TRUE(gtk_spinner_get_spinning(get_components_status_spinner(wizard->components_page)));
  GCharPtr differs(gtk_test_accessible_check_property(
      GTK_ACCESSIBLE(get_components_install_button(wizard->components_page).get()),
      GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Installing speech-to-text model (40%)"));
  EXPECT_FALSE(differs) << differs.get();
  EXPECT_EQ(wizard->installs.at(C::Model), InstallMark::downloading(40));

  ASSERT_TRUE(release_pkexec());
  ASSERT_TRUE(iterate_until([&] { return !wizard->installing; }, 30s));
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
    ASSERT_TRUE(iterate_until([&] { return !wizard->installing; }, 30s));
    settle();
    const std::vector<std::string> lines = lines_since(from);
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(c.log)));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains("install: done")));
    EXPECT_EQ(components->set_ups, c.set_ups) << "no later component is attempted";
    EXPECT_TRUE(wizard->installs.empty());
    if (!c.toast) {
      EXPECT_TRUE(toasts(*wizard).empty());
      // The offer is back.
      EXPECT_EQ(read_install_button_text(wizard->components_page), "Install all components");
      EXPECT_EQ(tag(*wizard), "components");
    } else {
      EXPECT_THAT(toasts(*wizard), ElementsAre(c.toast));
      const std::string details = report(*wizard);
      for (const char* part : c.report_parts)
        EXPECT_THAT(details, HasSubstr(part));
    }
    close(*wizard);
  }
}

TEST_F(SetupInstallTest, ClosingTheWizardWhileThePromptIsOpenLeavesThePlanToFinish) {
  GtkWindow* main_window = GTK_WINDOW(gtk_window_new());
  gtk_window_present(main_window);
  std::shared_ptr<SetupWizard> wizard =
      open(assess(), fixed_language_lookup({"en_US"}), main_window);
  std::weak_ptr<SetupWizard> weak = wizard;
  hold_pkexec();
  click_install(*wizard);
  ASSERT_TRUE(iterate_until([&] { return pkexec_runs() == 1; }, 10s));
  Ref<AdwToastOverlay> overlay = get_onboarding_overlay(wizard->window);
  close(*wizard);
  wizard.reset();
  EXPECT_TRUE(weak.expired());
  ASSERT_TRUE(release_pkexec());
  ASSERT_TRUE(iterate_until([&] { return file_lines(dir / "drup.log").size() == 4; }, 30s));
  settle();
  EXPECT_TRUE(toast_titles(overlay).empty());
  EXPECT_EQ(file_lines(dir / "drup.log").back(), "<connect><vesk:backend><vesk-parakeet:provider>");
  gtk_window_destroy(main_window);
}

TEST_F(SetupInstallTest, TheReCheckPollsWhileSomethingIsMissingAndDropsAStaleAnswer) {
  put("daemons");
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  wizard->recheck_interval = 150ms;
  wizard->recheck_timer.reset();
  render_setup_wizard(*wizard);
  // One assessment per interval: drupd's three reads each time.
  const std::size_t before = count_requests("GET /v2/system-info");
  iterate_for(700ms);
  const std::size_t polls = count_requests("GET /v2/system-info") - before;
  EXPECT_GE(polls, 3u);
  EXPECT_LE(polls, 6u);
  EXPECT_EQ(count_requests("GET /v2/drups ") - count_requests("GET /v2/connections"), 0u);

  // An answer that arrives after the generation moved on is dropped and a
  // new re-check starts.
  wizard->recheck_timer.reset();
  wizard->recheck_interval = 10s;
  ASSERT_TRUE(iterate_until([&] { return !wizard->rechecking; }, 5s));
  const std::size_t from = onboarding_lines().size();
  const std::size_t reads_before = count_requests("GET /v2/system-info");
  {
    std::lock_guard lock(mutex);
    vesk_after_read = true;
  }
  recheck_components(*wizard);
  ++wizard->generation;
  ASSERT_TRUE(iterate_until([&] { return lines_since(from).size() >= 1; }, 5s));
  ASSERT_TRUE(iterate_until([&] { return !wizard->rechecking; }, 5s));
  settle();
  // The stale answer (the app still missing) stored nothing; the fresh one did.
  EXPECT_EQ(count_requests("GET /v2/system-info") - reads_before, 2u);
  EXPECT_THAT(lines_since(from), ElementsAre("assessment: UserDaemons found, Vesk found, Model "
                                             "missing, StatusSurface unavailable (NotInstalled)"));

  // Leaving the step stops the polling.
  wizard->recheck_interval = 100ms;
  wizard->recheck_timer.reset();
  render_setup_wizard(*wizard);
  EXPECT_TRUE(wizard->recheck_timer.has_value());
  navigation_view_pop(get_onboarding_navigation(wizard->window).get());
  settle();
  ASSERT_EQ(tag(*wizard), "welcome");
  EXPECT_FALSE(wizard->recheck_timer.has_value());
  const std::size_t after_leaving = count_requests("GET /v2/system-info");
  iterate_for(400ms);
  EXPECT_LE(count_requests("GET /v2/system-info") - after_leaving, 1u);
  close(*wizard);
}

TEST_F(SetupInstallTest, NoReCheckRunsWhileTheInstallRuns) {
  std::shared_ptr<SetupWizard> wizard = open(assess(), fixed_language_lookup({"en_US"}));
  wizard->recheck_interval = 100ms;
  wizard->recheck_timer.reset();
  render_setup_wizard(*wizard);
  ASSERT_TRUE(wizard->recheck_timer.has_value());
  hold_pkexec();
  click_install(*wizard);
  ASSERT_TRUE(iterate_until([&] { return pkexec_runs() == 1; }, 10s));
  EXPECT_FALSE(wizard->recheck_timer.has_value());
  settle();
  const std::size_t before = count_requests("GET /v2/system-info");
  iterate_for(500ms);
  EXPECT_EQ(count_requests("GET /v2/system-info"), before);
  ASSERT_TRUE(release_pkexec());
  ASSERT_TRUE(iterate_until([&] { return !wizard->installing; }, 30s));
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
    const std::size_t polls_before = change_polls;
    recheck_components(*wizard);
    ASSERT_TRUE(iterate_until([&] { return !wizard->rechecking; }, 5s));
    settle();
    EXPECT_TRUE(wizard->installs.empty());
    EXPECT_EQ(change_polls, static_cast<int>(polls_before)) << "no changes read";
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
  recheck_components(*wizard);
  ASSERT_TRUE(iterate_until([&] { return wizard->installs.contains(C::Model); }, 5s));
  ASSERT_TRUE(iterate_until(
      [&] { return status_text(*wizard) == "Installing speech-to-text model (50%)"; }, 5s));
  put("vesk-parakeet");
  put("connected-vesk-parakeet");
  ASSERT_TRUE(iterate_until(
      [&] {
        const auto lines = lines_since(from);
        return std::find(lines.begin(), lines.end(), "install: vesk-parakeet installed") !=
               lines.end();
      },
      10s));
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
    ASSERT_TRUE(iterate_until([&] { return !wizard->rechecking; }, 5s));
    recheck_components(*wizard);
    ASSERT_TRUE(iterate_until([&] { return !wizard->rechecking; }, 5s));
    if (surface_missing) {
      iterate_for(500ms);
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
