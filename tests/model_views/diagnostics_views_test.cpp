// The About and Diagnostics page as the model views render it: the record
// of each provider, the report's input, the page after each controller
// change (set-up group, Refresh while refreshing, the focus, Copy), the
// facts a visible refresh gathers, and the issue report opened in a
// recording browser.
#include "backends/modelctl_outputs.hpp"
#include "diagnostics/issue_report.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/system_collection.hpp"
#include "log_checks.hpp"
#include "model_views/diagnostics_controller.hpp"
#include "model_views/diagnostics_views.hpp"
#include "model_views/model_refresh.hpp"
#include "model_views_fixture.hpp"
#include "ui/diagnostics_page.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Follows provider data from a backend inspection to the text that a user reads, copies or
// reports. The first tests turn a single entry into a report over a temporary /proc. The later
// ones build the views over a scripted port, hold its answers at a gate to look at the states in
// between, then open the gate and let the main loop settle. Each render replaces the page, so its
// widgets are fetched again after a change. The issue tests register a script as the https handler
// and compare the address it records with the shown report.
ProviderInspection full_inspection(const ProviderSlot& slot) {
  ProviderInspection inspection;
  inspection.provider = slot;
  // One service runs and one has failed, so a report that showed the same word for both would be
  // noticed.
  inspection.status = std::vector<ServiceStatus>{{"asr", ServiceState::from_report("active")},
                                                 {"vad", ServiceState::from_report("failed")}};
  inspection.models = ModelOptions{{"tdt-0.6b", "ctc-1.1b"}, "tdt-0.6b"};
  inspection.engines = EngineOptions{{{"onnx-cpu", true}}, "onnx-cpu"};
  // Read at run time, so the expected "~/models" holds whatever home directory the tests run
  // under.
  const std::string home = g_get_home_dir();
  // Engines are stored before the settings error, yet the report is expected to list the settings
  // first: the order of the lines does not depend on the order of insertion.
  inspection.errors[BackendSurface::engines] =
      new_backend_error(BackendSurface::engines, "engine list unreadable", "");
  inspection.errors[BackendSurface::modelctl_config] = new_backend_error(
      BackendSurface::modelctl_config, "get failed: token=abc in " + home + "/models", "");
  return inspection;
}

// A /proc with one process of the package (and one of another package).
void lay_out_processes(const std::filesystem::path& root) {
  // The explicit length keeps the NUL bytes that separate arguments in a real cmdline; a string
  // made from the literal alone would end at the first one.
  write_file(root / "proc" / "4242" / "cmdline",
             std::string("/var/lib/drup/vesk-parakeet/12/bin/serve\0--port\0", 46));
  write_file(root / "proc" / "4242" / "status",
             "Name:\tserve\nVmHWM:\t  4096 slot_b\nVmRSS:\t  2048 slot_b\n");
  // A process of another package, which must not be counted as Parakeet's. Its 22 characters of
  // path and one NUL make the 23.
  write_file(root / "proc" / "4300" / "cmdline", std::string("/drup/vesk-whisper/1/x\0", 23));
  write_file(root / "proc" / "4300" / "status", "VmHWM:\t 1 slot_b\nVmRSS:\t 1 slot_b\n");
}

TEST(ProviderReport, CarriesTheEntrysConnectionInspectionVersionAndProcess) {
  TempDir root;
  lay_out_processes(root.path());
  // Parakeet is listed twice on purpose: the first version, 1.2, is the one reported and 9.9 is
  // passed over.
  const std::vector<InstalledDrup> installed = {
      {"vesk", "0.3.3"}, {"vesk-parakeet", "1.2"}, {"vesk-parakeet", "9.9"}};
  // A mark becomes two facts. Sole connection gives active and not shared, a connection next to
  // others gives shared and not active, and no connection leaves shared unset, since the question
  // does not arise.
  const struct {
    ConnectionMark mark;
    bool active;
    std::optional<bool> shared;
    ProviderConnection connection;
  } cases[] = {
      {ConnectionMark::NotConnected, false, std::nullopt, ProviderConnection::NotConnected},
      {ConnectionMark::Connected, true, false, ProviderConnection::Connected},
      {ConnectionMark::ConnectedWithOthers, false, true, ProviderConnection::MultipleConnections},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_repr(c.mark));
    ProviderEntryView entry;
    entry.slot = parakeet_slot;
    entry.inspection = full_inspection(parakeet_slot);
    entry.connection = c.mark;
    const ProviderReport report = provider_report(entry, installed, root.path());
    EXPECT_EQ(report.package, "vesk-parakeet");
    EXPECT_EQ(report.version, "1.2") << "the first listed";
    EXPECT_EQ(report.service_lines, (std::vector<std::string>{"asr: Active", "vad: Failed"}));
    // Both the token and the home directory are already replaced at this stage, before the lines
    // reach any page or form.
    EXPECT_EQ(report.failure_lines,
              (std::vector<std::string>{"Model settings: get failed: token=[redacted] in ~/models",
                                        "Available engines: engine list unreadable"}));
    EXPECT_EQ(report.active_model, "tdt-0.6b");
    EXPECT_EQ(report.active_engine, "onnx-cpu");
    EXPECT_EQ(report.active, c.active);
    EXPECT_EQ(report.shared, c.shared);
    // The sizes in the status file are multiplied by 1024 to get bytes, the resident size first
    // and its peak second: 2048 becomes 2,097,152 and 4096 becomes 4,194,304.
    EXPECT_EQ(report.processes, (ProcessFacts{4242, 2048 * 1024, 4096 * 1024}));

    // The second step folds the two facts back into one connection value and must carry the other
    // fields over unchanged.
    const ProviderDiagnostics provider = provider_diagnostics(report);
    EXPECT_EQ(provider.connection, c.connection);
    EXPECT_EQ(provider.version, "1.2");
    EXPECT_EQ(provider.engine, "onnx-cpu");
    EXPECT_EQ(provider.model, "tdt-0.6b");
    EXPECT_EQ(provider.services, report.service_lines);
    EXPECT_EQ(provider.problems, report.failure_lines);
    EXPECT_EQ(provider.process, report.processes);
  }
}

// A listing that does not parse, naming a model 日本: the reader stops inside
// the character after it, and the report still shows the quote's whole
// characters (a label given text that is not UTF-8 shows nothing at all).
TEST(ProviderReport, AFailingListingWithAJapaneseModelNameShowsItWholeInTheReport) {
  // The JSON is complete, and the text after it is the error. Columns count bytes: 20 up to the
  // name's opening quote, 6 for the two characters, 4 closing ones and a space make 31, so the
  // reader stops at byte 32, the first of three in 日.
  const auto listing = parse_model_options("{\"models\":[{\"name\":\"日本\"}]} 日本");
  ASSERT_FALSE(listing);
  ProviderEntryView entry;
  entry.slot = parakeet_slot;
  entry.connection = ConnectionMark::Connected;
  entry.inspection = ProviderInspection{};
  entry.inspection->provider = parakeet_slot;
  entry.inspection->errors[BackendSurface::models] =
      backend_error_from_parse(listing.error(), BackendSurface::models);
  TempDir root; // no processes
  const ProviderReport report = provider_report(entry, {{"vesk-parakeet", "1.2"}}, root.path());
  DiagnosticsInput input;
  input.inventory_known = true;
  input.installed = {{"vesk-parakeet", "1.2"}};
  input.providers = {provider_diagnostics(report)};
  const std::string text = build_diagnostics(input).text;
  // The length is passed because the text is a counted string; a quote cut in the middle of a
  // character would make this fail.
  EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
  // The quote ends with the space: the single byte read of the following character is left out,
  // while the 日本 inside the quotes stays whole.
  EXPECT_THAT(text, HasSubstr("modelctl list-models: parse error at line 1, column 32: syntax "
                              "error while parsing value - invalid literal; last read: "
                              "'\"日本\"}]} '; expected end of input"));
}

TEST(ProviderReport, WithoutAnInspectionOrAListingItHasOnlyItsNameAndConnection) {
  TempDir root;
  ProviderEntryView entry;
  entry.slot = whisper_slot;
  entry.connection = ConnectionMark::Connected;
  // The listing names only vesk, so the version stays empty, and the bare directory offers no
  // process. Active and shared come from the connection mark alone, without any inspection.
  ProviderReport report = provider_report(entry, {{"vesk", "0.3.3"}}, root.path());
  EXPECT_EQ(
      report,
      (ProviderReport{
          std::nullopt, "vesk-whisper", "", {}, {}, std::nullopt, std::nullopt, true, false}));

  // Options read, but naming nothing active: no model or engine.
  ProviderInspection inspection;
  inspection.provider = whisper_slot;
  // One model is offered but none is marked as active. The report must not take the only choice
  // for the active one.
  inspection.models = ModelOptions{{"small"}, std::nullopt};
  inspection.engines = EngineOptions{{}, std::nullopt};
  inspection.status = std::vector<ServiceStatus>{};
  entry.inspection = inspection;
  report = provider_report(entry, {}, root.path());
  EXPECT_EQ(report.active_model, std::nullopt);
  EXPECT_EQ(report.active_engine, std::nullopt);
  EXPECT_THAT(report.service_lines, IsEmpty());
}

// Adds access to the live page for tests that look at what is on screen. The helpers look widgets
// up at each call and keep none, because a render puts a new page in place of the old.
class DiagnosticsViewsTest : public ModelViewsTest {
public:
  // Null while something else is visible in the navigation, such as the placeholder, so a test can
  // tell that no report is shown yet.
  DiagnosticsPage* page() const {
    NavigationPage* visible = navigation_view_get_visible_page(diagnostics_nav);
    return VESK_IS_DIAGNOSTICS_PAGE(visible) ? VESK_DIAGNOSTICS_PAGE(visible) : nullptr;
  }
  // Reads the whole buffer of the report view, as Copy is expected to deliver it. Without a page
  // it is empty, which fails a comparison instead of crashing.
  std::string report_text() const {
    DiagnosticsPage* shown = page();
    if (!shown)
      return {};
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(diagnostics_page_get_report_view(shown));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    GCharPtr text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    return text.str();
  }
  GtkWidget* focus() const { return gtk_root_get_focus(GTK_ROOT(window)); }
  // Counts the port's journal entries for one package. Whole entries are compared, so a package
  // whose name merely starts the same is not counted.
  std::size_t inspections_of(const std::string& package) const {
    return static_cast<std::size_t>(
        std::count(port->journal->begin(), port->journal->end(), "inspect_provider " + package));
  }
  // Shows the Diagnostics tab and waits for its refresh and inspections.
  void show_diagnostics_tab() {
    // Answers are queued and the clock moved on before the tab is shown, because showing it is
    // what asks for the refresh. Too soon after the last request it would not be accepted.
    script_refresh(parakeet_active);
    clock_now += 1000 * one_ms;
    adw_view_stack_set_visible_child_name(view_stack, "diagnostics");
    ASSERT_TRUE(wait_for_refresh());
    // Inspections go on after the refresh has ended. An entry counts as finished only when it
    // holds an inspection and no further one is running.
    ASSERT_TRUE(iterate_until([&] {
      for (const ProviderEntryView& entry : provider_entries(*ui->controller))
        if (entry.inspecting || !entry.inspection)
          return false;
      return true;
    }));
    settle();
  }
};

TEST_F(DiagnosticsViewsTest, TheInputFollowsTheControllerAndListsReadFailuresFirst) {
  build(parakeet_active);
  DiagnosticsInput input = ui->diagnostics_input();
  EXPECT_TRUE(input.inventory_known);
  EXPECT_EQ(input.installed, packages_of(parakeet_active));
  // Stops the test here if the count is off, as the lines below index into the list.
  ASSERT_EQ(input.providers.size(), 2u);
  EXPECT_EQ(input.providers[0].package, "vesk-parakeet");
  EXPECT_EQ(input.providers[0].connection, ProviderConnection::Connected);
  EXPECT_EQ(input.providers[1].package, "vesk-whisper");
  EXPECT_EQ(input.providers[1].connection, ProviderConnection::NotConnected);
  EXPECT_THAT(input.read_failures, IsEmpty());
  // The visible refresh gathered both kinds of facts.
  EXPECT_TRUE(input.system.has_value());
  EXPECT_TRUE(input.performance.has_value());

  // Both reads failing: the inventory line, then the last refresh error.
  const std::string home = g_get_home_dir();
  // Each error carries something that may not be shown, the home directory in one and a password
  // in the other, so this also checks that read failures are cleaned like the rest.
  port->package_answers.push_back(vesk::unexpected(
      new_backend_error(BackendSurface::drup_inventory, "socket " + home + "/run refused", "")));
  port->refresh_answers.push_back(vesk::unexpected(
      new_backend_error(BackendSurface::connections, "password=hunter2 rejected", "")));
  // Set up before the request, since the refresh it starts logs the warning.
  expect_log(G_LOG_LEVEL_WARNING, "discovery failed: *");
  clock_now += 1000 * one_ms;
  ui->request_backend_refresh();
  // Read straight after the request, before the main loop runs: a listing being read again counts
  // as unknown, not as the old one.
  EXPECT_FALSE(ui->diagnostics_input().inventory_known) << "while the refresh runs";
  ASSERT_TRUE(wait_for_refresh());
  input = ui->diagnostics_input();
  EXPECT_EQ(input.read_failures,
            (std::vector<std::string>{"Installed drups: socket ~/run refused",
                                      "Model connections: password=[redacted] rejected"}));
  EXPECT_TRUE(input.installed.empty());
  // With no listing, the report must say that the status is unavailable; an empty list alone would
  // look like a machine with nothing installed.
  EXPECT_EQ(build_diagnostics(input).setup_status, SetupStatus::StatusUnavailable);
}

TEST_F(DiagnosticsViewsTest, ABackgroundRefreshGathersNoFacts) {
  // Facts the first, visible, refresh gathered stay as they are when the
  // background refresh gathers none.
  SystemFacts system;
  // Values made up for the test, so that the facts found at the end can be told apart from the
  // machine's own.
  system.os.name = "stored before";
  PerformanceFacts performance;
  performance.cpu_classes.push_back(CpuClass{.cores = 3, .max_khz = 123});
  options.facts.system = [system] { return gathered_system(system); };
  options.facts.performance = [performance] { return gathered_performance(performance); };
  build(parakeet_active);
  script_refresh(connections_of({parakeet_slot}, {parakeet_slot}));
  // Coming back to the window asks for a background refresh. The time passed is 10'000 ms after
  // the clock, so it does not count as too recent.
  ui->refresh_backend_on_focus(clock_now + 10'000 * one_ms);
  ASSERT_TRUE(wait_for_refresh());
  drain();
  const DiagnosticsInput input = ui->diagnostics_input();
  EXPECT_EQ(input.system, system);
  EXPECT_EQ(input.performance, performance);
}

TEST_F(DiagnosticsViewsTest, EveryControllerChangeRendersAFreshPage) {
  ASSERT_TRUE(present_and_wait(window));
  // The gate is in place before the views exist, so even the first refresh cannot answer and the
  // page made at the start can be examined.
  const TaskGate answers;
  port->hold = answers;
  script_refresh(parakeet_active);
  build_over(port, configurator);
  // At once, before any answer: the report without facts.
  DiagnosticsPage* first = page();
  ASSERT_NE(first, nullptr) << "the placeholder gave way to the report";
  EXPECT_THAT(report_text(), HasSubstr("    Clock "));
  EXPECT_THAT(report_text(), HasSubstr("(not measured yet)"));
  EXPECT_THAT(report_text(), HasSubstr("Onboarding: Installation status unavailable"));
  // Refresh stays disabled as long as one is running, which here is from the first render on.
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(diagnostics_page_get_refresh_button(first))));
  answers.open();
  ASSERT_TRUE(wait_for_refresh());
  settle();
  // A new page object, not the old one with changed text: this is why no test may keep using
  // widgets fetched before a refresh.
  EXPECT_NE(page(), first);
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(diagnostics_page_get_refresh_button(page()))));
  EXPECT_THAT(report_text(), HasSubstr("  vesk-parakeet 1.0 - Connected\n"));
  EXPECT_THAT(report_text(), HasSubstr("  vesk-whisper 1.0 - Not connected\n"));
  EXPECT_THAT(report_text(), HasSubstr("Onboarding: Ready"));
  EXPECT_THAT(report_text(), Not(HasSubstr("(not measured yet)")));
  // Models are installed, so the group that leads to set-up stays hidden.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(diagnostics_page_get_setup_group(page()))));
}

// The daemon answers but there is no provider. The page then has to lead with the way to set one
// up and still show the report below it.
TEST_F(DiagnosticsViewsTest, AMachineWithTheDaemonButNoModelLeadsToSetUp) {
  ASSERT_TRUE(present_and_wait(window));
  build(connections_of({}, {}));
  script_refresh(connections_of({}, {}));
  adw_view_stack_set_visible_child_name(view_stack, "diagnostics");
  ASSERT_TRUE(wait_for_refresh());
  settle();
  DiagnosticsPage* shown = page();
  ASSERT_NE(shown, nullptr);
  AdwPreferencesGroup* group = diagnostics_page_get_setup_group(shown);
  // Finds the first preferences group that is actually mapped. Comparing it with the set-up group
  // checks its place at the top, not just that it exists.
  GtkWidget* first = find_widget(GTK_WIDGET(shown), [](GtkWidget* w) {
    return ADW_IS_PREFERENCES_GROUP(w) && gtk_widget_get_mapped(w);
  });
  EXPECT_EQ(first, GTK_WIDGET(group));
  EXPECT_STREQ(adw_preferences_group_get_title(group), "No model installed");
  EXPECT_STREQ(
      gtk_actionable_get_action_name(GTK_ACTIONABLE(diagnostics_page_get_setup_button(shown))),
      "win.setup");
  EXPECT_THAT(report_text(), HasSubstr("  (none discovered)\n"));
}

TEST_F(DiagnosticsViewsTest, RefreshHandsTheFocusToCopyWhileItRunsAndCopyCopiesWhatIsShown) {
  build(parakeet_active);
  ASSERT_TRUE(present_and_wait(window));
  show_diagnostics_tab();
  // Belongs to the page shown now. The click below renders a new page, so the button is looked up
  // again afterwards.
  GtkWidget* refresh = GTK_WIDGET(diagnostics_page_get_refresh_button(page()));
  ASSERT_TRUE(gtk_widget_grab_focus(refresh));

  const TaskGate answers;
  port->hold = answers;
  script_refresh(parakeet_active);
  clock_now += 1000 * one_ms;
  g_signal_emit_by_name(refresh, "clicked");
  // The refresh must have started within the click, because the next lines look at the page as it
  // is during the run.
  ASSERT_TRUE(ui->controller->refreshing()) << "the click asked for a refresh";
  DiagnosticsPage* running = page();
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(diagnostics_page_get_refresh_button(running))));
  // A disabled widget cannot keep the keyboard focus. Copy takes it over, so that a keyboard user
  // is not thrown out of the page.
  EXPECT_EQ(focus(), GTK_WIDGET(diagnostics_page_get_copy_button(running)));
  answers.open();
  ASSERT_TRUE(wait_for_refresh());
  settle();
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(diagnostics_page_get_refresh_button(page()))));
  // The focus stays on Copy when Refresh is enabled again; it does not jump back under the user's
  // hands.
  EXPECT_EQ(focus(), GTK_WIDGET(diagnostics_page_get_copy_button(page())));

  // Taken before the click, so the clipboard is compared with what was on screen when Copy was
  // pressed.
  const std::string shown = report_text();
  g_signal_emit_by_name(diagnostics_page_get_copy_button(page()), "clicked");
  EXPECT_EQ(read_clipboard_text(), shown);
  settle();
  EXPECT_THAT(toast_texts(), ElementsAre("Diagnostics copied to clipboard"));
}

// The browser of the issue report: a script that writes the address it was
// given, set up as the desktop's https handler in the harness's own XDG
// directories.
class IssueReportFromTheWindowTest : public DiagnosticsViewsTest {
public:
  IssueReportFromTheWindowTest() {
    record_ = dir_ / "opened";
    // printf '%s' writes the address as it is, with no newline added and no percent sign
    // interpreted, so the file can be compared byte for byte.
    write_script(dir_ / "browser", "printf '%s' \"$1\" > '" + record_.string() + "'\n");
    // %u hands the script a single address as its first argument, and the MimeType line declares
    // it able to open https.
    write_file(std::filesystem::path(g_get_user_data_dir()) / "applications" /
                   "vesk-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" +
                   (dir_ / "browser").string() + " %u\nMimeType=x-scheme-handler/https;\n");
    // Being able to open https is not enough: this entry makes the script the default, so that no
    // other installed browser is started.
    write_file(std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=vesk-test-browser.desktop\n");
  }
  // Runs the main loop until the script has written something. The shell creates the file before
  // printf fills it, so an existing but empty file is not yet an answer. Without a file the result
  // is empty, and callers assert on it.
  std::optional<std::string> opened() {
    std::optional<std::string> text;
    iterate_until([&] {
      std::error_code ignored;
      if (std::filesystem::exists(record_, ignored))
        text = read_file(record_);
      return text && !text->empty();
    });
    return text;
  }

  TempDir dir_;
  std::filesystem::path record_;
  // The main window's state of win.report-issue.
  Ref<GSimpleAction> report_action = adopt(g_simple_action_new("report-issue", nullptr));
};

constexpr const char* gathering_toast = "Preparing the issue report…";

// Gathering is split into steps that the test can observe: new machine facts, then Parakeet, then
// Whisper, then the browser. The gate on the first inspection shows that the second waits for it.
TEST_F(IssueReportFromTheWindowTest, GathersFreshFactsAndEachProviderInTurnThenOpensTheForm) {
  // The first refresh gathers facts the report must not reuse; the
  // machine's own come after.
  SystemFacts cached;
  cached.os.name = "cached only";
  // The first call returns the marked facts and later ones the machine's own. The counter sits
  // behind a shared pointer, so copies of this function go on counting together.
  options.facts.system = [cached, gatherings = std::make_shared<int>(0)] {
    return (*gatherings)++ == 0 ? gathered_system(cached) : collect_system_facts_in_thread();
  };
  build(parakeet_active);
  ASSERT_TRUE(present_and_wait(window));
  ASSERT_EQ(ui->diagnostics_input().system, cached);
  const TaskGate inspected;
  port->hold = inspected;
  // Only inspections wait at the gate; every other call of the port is answered as usual.
  port->held_calls = {"inspect_provider"};
  port->inspect = [](const ProviderSlot& slot, std::size_t) { return full_inspection(slot); };
  // When Whisper is asked, Parakeet's answer is already stored.
  std::optional<bool> parakeet_done_first;
  // Called as Whisper's inspection is asked for, which is the one moment when it can be seen
  // whether Parakeet's result is already stored.
  port->on_call = [&](const std::string& call) {
    if (call == "inspect_provider vesk-whisper") {
      const auto entry = provider_entry(*ui->controller, "vesk-parakeet");
      parakeet_done_first = entry && entry->inspection && !entry->inspecting;
    }
  };

  ui->report_issue(report_action, window);
  // Parakeet's read waits at the gate: had the report asked both at once,
  // Whisper's call would come meanwhile.
  ASSERT_TRUE(iterate_until([&] { return inspected.waiting() > 0; }));
  // Runs whatever is still pending, so that a second inspection wrongly started in parallel would
  // have come up by now.
  drain();
  inspected.open();
  const std::optional<std::string> address = opened();
  ASSERT_TRUE(address);
  const std::optional<SystemFacts> system = ui->diagnostics_input().system;
  ASSERT_TRUE(system);
  EXPECT_NE(system->os.name, "cached only") << "fresh facts replace the cached ones";
  // The views were built without inspecting anyone, so a count of one means that the report asked
  // for exactly one read of each.
  EXPECT_EQ(inspections_of("vesk-parakeet"), 1u);
  EXPECT_EQ(inspections_of("vesk-whisper"), 1u);
  EXPECT_EQ(parakeet_done_first, true);
  const std::string text = build_diagnostics(ui->diagnostics_input()).text;
  EXPECT_THAT(text, HasSubstr("Model settings: get failed: token=[redacted] in ~/models"));
  // The address is rebuilt from the input as it stands now. Equality shows that the form was
  // filled from the same state the page displays.
  EXPECT_EQ(*address, build_issue_url(text));
  EXPECT_EQ(report_text(), text) << "the page shows what was reported";
  // The opening of the browser is not announced: the toast from the start remains the only one.
  EXPECT_THAT(toast_texts(), ElementsAre(gathering_toast));
}

// Gathering the report takes seconds before the browser opens: the window
// says so at once, and the action neither runs a second report meanwhile
// nor stays off once the form is open.
TEST_F(IssueReportFromTheWindowTest, AReportUnderWaySaysSoAtOnceAndCannotStartTwice) {
  build(parakeet_active);
  ASSERT_TRUE(present_and_wait(window));
  const TaskGate inspected;
  port->hold = inspected;
  port->held_calls = {"inspect_provider"};
  port->inspect = [](const ProviderSlot& slot, std::size_t) { return full_inspection(slot); };

  ui->report_issue(report_action, window);
  // Checked before the main loop runs, so there is no moment in which a second press could get
  // through.
  EXPECT_FALSE(g_action_get_enabled(G_ACTION(report_action.get())));
  settle();
  EXPECT_THAT(toast_texts(), ElementsAre(gathering_toast));
  ASSERT_TRUE(iterate_until([&] { return inspected.waiting() > 0; }));
  shoot_each_look(window, "report-gathering");
  // Calls the method directly and not through the disabled action, so what is tested is the
  // method's own refusal.
  ui->report_issue(report_action, window);
  drain();
  EXPECT_EQ(inspections_of("vesk-parakeet"), 1u) << "one report at a time";

  inspected.open();
  ASSERT_TRUE(opened());
  // The script may have written the address before the report's task is over, so the action is
  // waited for instead of being checked at once.
  EXPECT_TRUE(iterate_until([&] { return g_action_get_enabled(G_ACTION(report_action.get())); }));
  // Lets leftover work run before the final count, so that a second report merely put off until
  // now would show up.
  drain();
  EXPECT_EQ(inspections_of("vesk-parakeet"), 1u);
  EXPECT_EQ(inspections_of("vesk-whisper"), 1u);
}

// The "diagnostics" field of an issue address, form-decoded.
std::string decoded_diagnostics(const std::string& address) {
  // Decoding runs from here to the end of the address, so this helper relies on the field being
  // the last one.
  const std::string field = "&diagnostics=";
  const std::size_t start = address.find(field);
  if (start == std::string::npos)
    return {};
  std::string text;
  for (std::size_t i = start + field.size(); i < address.size(); ++i) {
    // Form encoding writes a space as a plus; a plus in the text itself arrives as %2B and is
    // decoded below.
    if (address[i] == '+') {
      text += ' ';
    } else if (address[i] == '%' && i + 2 < address.size()) {
      // Two hex digits give one byte: "%0A" is 10, a newline. Characters of several bytes come
      // together again one byte at a time.
      text += static_cast<char>(std::stoi(address.substr(i + 1, 2), nullptr, 16));
      // Steps over the two digits; the loop's own increment takes care of the percent sign.
      i += 2;
    } else {
      text += address[i];
    }
  }
  return text;
}

// The lines from `heading` up to the next empty line, with the padding
// between label and value squeezed to one space: the value column follows
// the widest label of the whole report, which the machine's own facts decide.
std::string section_of(const std::string& text, const std::string& heading) {
  const std::size_t start = text.find(heading + "\n");
  if (start == std::string::npos)
    return {};
  const std::size_t end = text.find("\n\n", start);
  // `end` is the first of two newlines, and the + 1 keeps it while dropping the empty line. In
  // "Models:\n  a\n\nX" it is 11, so 12 characters are taken, ending after "a\n". A section at the
  // end of the text runs to its last character.
  const std::string lines =
      text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  std::string squeezed;
  bool line_start = true;
  for (const char c : lines) {
    // Only runs inside a line are shortened, so "    Engine   x" becomes "    Engine x". The
    // indent stays, because it is part of what is compared. Looking at the last character is
    // possible here since line_start is false only after something was added.
    if (c == ' ' && !line_start && squeezed.back() == ' ')
      continue;
    // Remains true through leading spaces and turns false at the first other character.
    line_start = c == '\n' || (line_start && c == ' ');
    squeezed += c;
  }
  return squeezed;
}

// A provider whose every text carries a secret, the home directory or a
// name: the Model tab's inspection reaches the page and the issue form
// without them, and the form carries exactly what the page shows.
TEST_F(IssueReportFromTheWindowTest, TheFormCarriesTheShownReportWithoutSecretsOrNames) {
  // Fixes the names the report has to hide, so the expected [user] and [host] do not depend on the
  // machine running the test.
  ReportNames names("alice", "lab-pc");
  build(parakeet_active);
  ASSERT_TRUE(present_and_wait(window));
  // Answers both providers alike, which is why each expected line below appears twice.
  port->inspect = [](const ProviderSlot& slot, std::size_t) {
    const std::string home = g_get_home_dir();
    ProviderInspection inspection;
    inspection.provider = slot;
    inspection.status =
        std::vector<ServiceStatus>{{"sync lab-pc", ServiceState::from_report("active")}};
    // A login in an address is cut out on its own; the host and path around it are still useful
    // and stay.
    inspection.models =
        ModelOptions{{"https://bob:pw@mirror.example/tdt"}, "https://bob:pw@mirror.example/tdt"};
    inspection.engines = EngineOptions{{{"onnx@lab-pc", true}}, "onnx@lab-pc"};
    inspection.errors[BackendSurface::modelctl_config] =
        new_backend_error(BackendSurface::modelctl_config,
                          "get failed: password: hunter2 in file://" + home + "/models", "");
    inspection.errors[BackendSurface::engines] = new_backend_error(
        BackendSurface::engines, "refused for USER=alice with Authorization: Bearer abc123", "");
    return inspection;
  };

  ui->report_issue(report_action, window);
  const std::optional<std::string> address = opened();
  ASSERT_TRUE(address);
  const std::string shown = report_text();
  // Decoded form and shown page must be equal, so nothing can be hidden on screen and still be
  // sent.
  EXPECT_EQ(decoded_diagnostics(*address), shown);
  EXPECT_EQ(section_of(shown, "Models:"), "Models:\n"
                                          "  vesk-parakeet 1.0 - Connected\n"
                                          "    Engine onnx@[host]\n"
                                          "    Model https://[redacted]@mirror.example/tdt\n"
                                          "    Services sync [host]: Active\n"
                                          "  vesk-whisper 1.0 - Not connected\n"
                                          "    Engine onnx@[host]\n"
                                          "    Model https://[redacted]@mirror.example/tdt\n"
                                          "    Services sync [host]: Active\n");
  EXPECT_EQ(section_of(shown, "Problems:"),
            "Problems:\n"
            "  Model settings: get failed: password: [redacted] in ~/models\n"
            "  Available engines: refused for USER=[user] with Authorization: Bearer [redacted]\n"
            "  Model settings: get failed: password: [redacted] in ~/models\n"
            "  Available engines: refused for USER=[user] with Authorization: Bearer [redacted]\n");
  // Searches the entire text, beyond the two sections compared above, for each original value,
  // including the real home directory.
  for (const std::string& leak :
       {std::string("hunter2"), std::string("abc123"), std::string("bob:pw"), std::string("alice"),
        std::string("lab-pc"), std::string(g_get_home_dir())})
    EXPECT_THAT(shown, Not(HasSubstr(leak)));
}

TEST_F(IssueReportFromTheWindowTest, AnInspectionCancelledMeanwhileIsDropped) {
  build(parakeet_active);
  ASSERT_TRUE(present_and_wait(window));
  const TaskGate inspected;
  port->hold = inspected;
  port->held_calls = {"inspect_provider"};
  // Each inspection tells which read of its provider it was.
  port->inspect = [this](const ProviderSlot& slot, std::size_t) {
    ProviderInspection inspection;
    inspection.provider = slot;
    // The journal already holds the current call, so the first read stores 1 and the second 2.
    // That number later tells whose result was kept.
    inspection.config["read"] = static_cast<std::int64_t>(inspections_of(slot.package));
    return inspection;
  };
  // The user shows the Model tab, which inspects Parakeet again while the
  // report's read waits at the gate and so cancels the report's; from an
  // idle, not inside the call.
  port->on_call = [&](const std::string& call) {
    // Limited to the first read: the Model tab's own inspection passes through here as well and
    // must not set off another.
    if (call == "inspect_provider vesk-parakeet" && inspections_of("vesk-parakeet") == 1)
      g_idle_add_full(
          G_PRIORITY_HIGH,
          [](gpointer data) {
            auto* test = static_cast<IssueReportFromTheWindowTest*>(data);
            adw_view_stack_set_visible_child_name(test->view_stack, "model");
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
  };
  ui->report_issue(report_action, window);
  // Both reads of Parakeet were asked before either answers.
  ASSERT_TRUE(iterate_until([&] { return inspections_of("vesk-parakeet") == 2; }));
  // One gate holds both reads, so the cancelled one is released along with its successor and gets
  // its chance to overwrite the newer result.
  inspected.open();
  // The report still reaches the browser although its own read of Parakeet was cancelled.
  ASSERT_TRUE(opened());
  ASSERT_TRUE(iterate_until([&] {
    const auto entry = provider_entry(*ui->controller, "vesk-parakeet");
    return entry && !entry->inspecting;
  }));
  const auto entry = provider_entry(*ui->controller, "vesk-parakeet");
  ASSERT_TRUE(entry && entry->inspection);
  EXPECT_EQ(entry->inspection->config.at("read"), ConfigValue(std::int64_t{2}))
      << "the Model tab's newer read is kept";
}

TEST_F(IssueReportFromTheWindowTest, AWindowClosedFirstEndsItSilently) {
  build(parakeet_active);
  // A window of its own, so that closing it leaves the fixture's window and toasts in place for
  // the checks.
  GtkWindow* other = GTK_WINDOW(gtk_window_new());
  ui->report_issue(report_action, other);
  // Destroyed before the main loop runs again, so the report finds its window gone while it is
  // still gathering.
  gtk_window_destroy(other);
  // Only when no task is left does a missing file mean that no browser was started, and not that
  // it has yet to come.
  ASSERT_TRUE(iterate_until([&] { return ui->tasks_idle(); }));
  std::error_code ignored;
  EXPECT_FALSE(std::filesystem::exists(record_, ignored));
  EXPECT_THAT(toast_texts(), ElementsAre(gathering_toast));
  EXPECT_TRUE(g_action_get_enabled(G_ACTION(report_action.get()))) << "the action is back";
}

} // namespace
} // namespace vesk::test
