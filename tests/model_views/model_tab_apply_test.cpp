// Applying a setting from the Model tab: refusals that put the value back,
// the page while the change runs, what each outcome shows, and the whole way
// through the real adapters: a fake pkexec that runs the built program's
// runner against a stateful drup script, and a fake drupd whose change shows
// the provider's download on the row.
#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "fake_drup.hpp"
#include "fake_drupd.hpp"
#include "fake_system_commands.hpp"
#include "fake_timer.hpp"
#include "model_tab_fixture.hpp"
#include "thread_gate.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/switch_row.hpp"
#include "ui/visible_dialog.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <atomic>
#include <cctype>
#include <mutex>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Edits rows on the model page as a user would, then runs the main loop until the operation gate,
// the toasts and the row's text show the outcome. ApplyTestBase replaces both pause timers with
// fakes: read-back pauses end at once unless a test holds them, progress pauses rest from the
// start. ScriptedApplyTest answers from a scripted port and configurator in memory, while
// RealApplyTest goes through subprocesses and a fake drupd socket. Both wait in SetUp until the
// row shows 300, because an edit needs the row to be there. A test that holds a read-back pause
// has to release it before the gate comes free.
const char* const idle_label = "Unload when idle (seconds)";

// Types into an entry row and confirms it, as Enter or the apply button do.
void enter(GtkWidget* row, const char* text) {
  // ASSERT_TRUE leaves only this helper, so with a wrong or null row the failure is recorded,
  // nothing is typed, and the calling test goes on.
  ASSERT_TRUE(ADW_IS_ENTRY_ROW(row));
  gtk_editable_set_text(GTK_EDITABLE(row), text);
  // Setting the text from code does not emit "apply", so the signal is sent by hand, after the
  // text it confirms.
  g_signal_emit_by_name(row, "apply");
}

// A null row counts as no entry row and gives "<no entry>", so a polling condition can call this
// while the page has no such row and simply stay false.
std::string entry_text(GtkWidget* row) {
  return ADW_IS_ENTRY_ROW(row) ? gtk_editable_get_text(GTK_EDITABLE(row)) : "<no entry>";
}

// No row, a row without a progress label and an empty label all give "", so tests can poll this
// both for the progress to appear and for it to go.
std::string progress_text(GtkWidget* row) {
  return row ? apply_progress_text(row).value_or("") : "";
}

// Ends the pause the held timer waits in.
void release_pause(FakeTimer::Record& record) {
  // The sender leaves the record before it is used. The code it resumes may rest in a new pause
  // and store a new sender, which clearing the field afterwards could drop.
  std::optional<OneShotSender<bool>> waiting = std::exchange(record.waiting, std::nullopt);
  ASSERT_TRUE(waiting);
  std::move(*waiting).send(true);
}

// The failure report the toast's Details button opens: its heading, summary
// and details.
using Report = OpenedFailureReport;

// The report is there, with `heading`, `summary` and each of `details` in
// its details, in that order.
void expect_report(const std::optional<Report>& report, const std::string& heading,
                   const std::string& summary, const std::vector<std::string>& details) {
  // Stops here when there is no report, before the lines below dereference it.
  ASSERT_TRUE(report);
  EXPECT_EQ(report->heading, heading);
  EXPECT_EQ(report->summary, summary);
  // The search position moves behind each part found, which is what checks the order. In details
  // "AB", the parts "A", "B" are found at 0 and 1; the parts "B", "A" fail, as the search for "A"
  // starts at 2.
  std::size_t at = 0;
  for (const std::string& part : details) {
    const std::size_t found = report->details.find(part, at);
    EXPECT_NE(found, std::string::npos) << "\"" << part << "\" after offset " << at << " in:\n"
                                        << report->details;
    // A missing part leaves the position where it was, so the parts after it are still looked for
    // and reported.
    if (found != std::string::npos)
      at = found + part.size();
  }
}

// Shared base of the scripted and the real fixtures. The timers go into the options in the
// constructor because the derived SetUp methods build the page, and that runs later.
class ApplyTestBase : public ModelTabTest {
public:
  // Clicks the toast's Details button and reads the dialog it opens.
  std::optional<Report> open_details() {
    std::optional<Report> report = open_failure_details(GTK_WIDGET(overlay), window);
    // expect_report reads only the texts, so the dialog can be closed before the report is
    // returned; the dialog member is not to be used after that.
    if (report)
      force_close_dialog(report->dialog);
    return report;
  }

  // The record is shared with the FakeTimer made in the constructor, so a test can read the pauses
  // taken and hold or release them from outside.
  std::shared_ptr<FakeTimer::Record> read_back = std::make_shared<FakeTimer::Record>();
  std::shared_ptr<FakeTimer::Record> progress = std::make_shared<FakeTimer::Record>();

protected:
  ApplyTestBase() {
    options.read_back_timer = std::make_shared<FakeTimer>(read_back);
    // A pause that is not held ends at once, so the progress reads would otherwise follow one
    // another without rest for as long as the apply runs.
    progress->hold = true;
    options.progress_timer = std::make_shared<FakeTimer>(progress);
  }
};

// ---- Over scripted ports ------------------------------------------------------

class ScriptedApplyTest : public ApplyTestBase {
public:
  // Ties the port and the configurator to the same provider_config: what a plan writes is what the
  // next inspection reads back.
  ScriptedApplyTest() {
    port->inspect = [this](const ProviderSlot& slot, std::size_t) {
      ++reads;
      ProviderInspection inspection = inspection_of(slot, provider_config);
      // This read is already counted. With applied_at 4 and inactive_reads 1, read 5 gives 1 <= 1
      // and reports an inactive server, while read 6 gives 2 and keeps the status from
      // inspection_of.
      if (applied_at && reads - *applied_at <= inactive_reads)
        inspection.status = std::vector<ServiceStatus>{service_of("server", "inactive")};
      // The values go away together with the error, as for a read that failed; the service status
      // stays as it is, so only the confirmation of the value is missing.
      if (applied_at && config_read_fails) {
        inspection.config.clear();
        inspection.errors[BackendSurface::modelctl_config] =
            new_backend_error(BackendSurface::modelctl_config, "error: configuration locked",
                              "error: configuration locked\n");
      }
      return inspection;
    };
    // The plan succeeds and writes its values, as a provider would.
    configurator->on_apply = [this](const CancellationToken&) {
      // Relies on the configurator recording the change before it calls on_apply; the last entry
      // is the one being applied.
      const ModelSettingChange& change = configurator->apply_changes.back();
      std::vector<PlanResult> results;
      for (const CommandRequest& command : change.commands)
        results.push_back({command.executable, command.arguments, 0, "", ""});
      // The answer is queued from inside the call, with exit status 0 for each command of the
      // plan, so that it always fits the commands that were asked for.
      configurator->apply_answers.push_back(PlanOutcome(std::move(results)));
      for (const auto& [key, value] : change.values)
        provider_config[key] = value;
      applied_at = reads;
    };
  }

  void SetUp() override {
    build(only_parakeet_active);
    show_model_tab();
    // The row only exists once the first inspection has reached the page, so tests start from a
    // known 300.
    ASSERT_TRUE(iterate_until([&] { return entry_text(idle()) == "300"; }));
  }

  GtkWidget* idle() const { return shown_row("sleep-idle-seconds"); }
  GtkWidget* streaming() const { return shown_row("streaming"); }

  // Waits until the apply's read-back rests in a held pause.
  bool wait_for_held_read_back() {
    // When this holds, the plan has run and a read-back has not yet confirmed it, so the apply
    // stays open until the pause is released.
    return iterate_until([&] { return read_back->waiting.has_value(); });
  }
  void release_read_back() { release_pause(*read_back); }
  // A free gate does not mean the page has caught up, which is why tests poll the progress text or
  // settle afterwards.
  bool wait_for_idle_gate() {
    return iterate_until([&] { return !ui->operations->running_kind(); });
  }

  ModelctlConfig provider_config{{"sleep-idle-seconds", std::int64_t{300}}, {"streaming", false}};
  // Counts inspections from the start, including those before an apply; only the difference to
  // applied_at matters.
  std::size_t reads = 0;
  std::optional<std::size_t> applied_at; // the reads before the last plan ran
  std::size_t inactive_reads = 0;        // after the plan ran
  bool config_read_fails = false;        // every "get" after the plan ran
};

struct RefusalCase {
  const char* name;
  const char* text;
  std::string toast;
  // Another window's apply begins once the edit waits for its idle turn.
  bool another_change = false;
};

// GoogleTest finds this overload through the argument's type and prints the case by name instead
// of dumping the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

// WithParamInterface is used instead of TestWithParam because the fixture already has
// testing::Test as a base and must not get a second one.
class RefusalTest : public ScriptedApplyTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, PutsTheProvidersValueBackWithAToast) {
  const RefusalCase& c = GetParam();
  std::optional<BegunOperation> held;
  // The refusal renders the page again, which may destroy this widget, so the pointer is only
  // compared later and not dereferenced.
  GtkWidget* before = idle();
  enter(before, c.text);
  // enter has only queued the edit, so the operation begun here takes the gate first and the edit
  // finds it in use.
  if (c.another_change)
    held = ui->operations->begin(ApplyingSetting{"vesk-parakeet", "streaming", true});
  ASSERT_TRUE(iterate_until([&] { return !toast_texts().empty(); }));
  EXPECT_THAT(toast_texts(), ElementsAre(c.toast));
  EXPECT_NE(idle(), before) << "the page was rendered again";
  EXPECT_EQ(entry_text(idle()), "300");
  EXPECT_THAT(configurator->apply_changes, IsEmpty());
  EXPECT_FALSE(ui->provider_pages().applying("vesk-parakeet"));
  // The test took the gate itself, so it also has to give it back.
  if (held)
    ui->operations->finish(held->id);
}

// Both number cases get the same text, the row's title and then the rule: -5 breaks it by its
// sign, 1.5 by its fraction.
const std::string rule = std::string(idle_label) + ": value must be a non-negative whole number";

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(RefusalCase{"negative", "-5", rule}, RefusalCase{"fraction", "1.5", rule},
                      RefusalCase{"another_change", "600", "Wait for the current change to finish.",
                                  true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptedApplyTest, TheSameValueChangesNothing) {
  GtkWidget* before = idle();
  // The spaces make the text differ from "300" while the number does not, so a comparison of raw
  // text would start an apply here.
  enter(before, " 300 ");
  // The edit is handled in a later turn of the main loop. Without this the checks below would pass
  // before anything had looked at it.
  settle();
  EXPECT_EQ(idle(), before) << "not even rendered again";
  EXPECT_THAT(toast_texts(), IsEmpty());
  EXPECT_THAT(configurator->apply_changes, IsEmpty());
  EXPECT_FALSE(ui->operations->running_kind());
}

TEST_F(ScriptedApplyTest, TheRowIsNotChangedInsideItsOwnHandler) {
  GtkWidget* before = idle();
  enter(before, "600");
  // The change waits for an idle callback: the handler changed nothing.
  EXPECT_EQ(idle(), before);
  EXPECT_FALSE(ui->provider_pages().applying("vesk-parakeet"));
  // The main loop has not run since the edit; only now can the queued change begin.
  ASSERT_TRUE(iterate_until([&] { return ui->provider_pages().applying("vesk-parakeet"); }));
}

TEST_F(ScriptedApplyTest, AConfirmedChangeShowsNoToastAndGivesTheFocusBack) {
  // The first read-back then finds the service inactive and the apply has to pause. With 0 that
  // read would confirm the change and there would be no pause to hold.
  inactive_reads = 1;
  read_back->hold = true;
  GtkWidget* text = nullptr;
  // The keyboard focus of an entry row sits on the GtkText inside it, so that child is looked up
  // and focused.
  for (GtkWidget* descendant : collect_widget_descendants(idle()))
    if (GTK_IS_TEXT(descendant))
      text = descendant;
  ASSERT_TRUE(text);
  gtk_widget_grab_focus(text);
  enter(idle(), "600");
  ASSERT_TRUE(wait_for_held_read_back());

  // While it runs: the row shows the change, the rest of the page waits.
  EXPECT_EQ(progress_text(idle()), "Applying and restarting the model…");
  EXPECT_EQ(entry_text(idle()), "600");
  EXPECT_FALSE(gtk_widget_get_sensitive(streaming()));
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(general.model_group.get())));
  EXPECT_EQ(ui->operations->running_kind(), OperationKind::ApplyModelSettings);

  // A second edit meanwhile is not applied; the page shows the running one.
  switch_row_set_active(VESK_SWITCH_ROW(streaming()), true);
  // The switch's edit also needs a turn of the main loop before it can be refused and the switch
  // put back.
  settle();
  EXPECT_EQ(configurator->apply_changes.size(), 1u);
  EXPECT_FALSE(switch_row_get_active(VESK_SWITCH_ROW(streaming())));

  release_read_back();
  ASSERT_TRUE(wait_for_idle_gate());
  ASSERT_TRUE(iterate_until([&] { return progress_text(idle()).empty(); }));
  EXPECT_EQ(entry_text(idle()), "600");
  // Read one is inactive and leads to one pause of a second; read two is active with 600 and ends
  // the apply.
  EXPECT_EQ(read_back->pauses, std::vector<std::chrono::nanoseconds>{1s});
  EXPECT_THAT(toast_texts(), IsEmpty());
  // The focus rests on a child of the row, so the check asks for an ancestor and not for the row
  // itself.
  GtkWidget* focus = gtk_window_get_focus(window);
  EXPECT_TRUE(focus && gtk_widget_is_ancestor(focus, idle())) << "the focus is back on the row";
  EXPECT_TRUE(gtk_widget_get_sensitive(streaming()));
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(general.model_group.get())));
}

// The page is rendered again while the change runs (a refresh, another
// window's end): its rows are new widgets, and the progress and, at the
// end, the focus still find the setting's row.
TEST_F(ScriptedApplyTest, ARerenderDuringTheApplyKeepsItsProgressAndFocusOnTheSetting) {
  inactive_reads = 1;
  read_back->hold = true;
  gtk_widget_grab_focus(idle());
  ASSERT_TRUE(gtk_window_get_focus(window));
  enter(idle(), "600");
  ASSERT_TRUE(wait_for_held_read_back());
  // The reference keeps the old row alive, so its address cannot be reused by a new row and the
  // comparison below really tells the two apart.
  const Ref<GtkWidget> first = retain(idle());
  // The provider changed twice: its page is rendered again each time.
  ui->on_backend_change(BackendChange{BackendChange::ProviderChanged{parakeet_slot}});
  ui->on_backend_change(BackendChange{BackendChange::ProviderChanged{parakeet_slot}});
  ASSERT_NE(idle(), first.get());
  EXPECT_EQ(progress_text(idle()), "Applying and restarting the model…");
  // Sizes are in decimal megabytes with one digit and a no-break space: 52'400'000 bytes read as
  // 52.4 MB.
  const std::string downloading = "Downloading vesk-parakeet: 52.4\u00a0MB of 734.0\u00a0MB";
  // drupd downloads an update of the provider; the apply's next read sees it.
  ASSERT_TRUE(iterate_until([&] { return progress->waiting.has_value(); }));
  // Queued while the progress read rests, so the read that follows the release is the one to take
  // it.
  configurator->changes_answers.push_back(std::vector<ChangeInProgress>{
      vesk::test::downloading("31", "refresh-drup", "vesk-parakeet", 52'400'000, 734'000'000)});
  release_pause(*progress);
  ASSERT_TRUE(iterate_until([&] { return progress_text(idle()) == downloading; }));
  EXPECT_EQ(progress_text(idle()), downloading);
  EXPECT_EQ(entry_text(idle()), "600");

  release_read_back();
  ASSERT_TRUE(wait_for_idle_gate());
  ASSERT_TRUE(iterate_until([&] { return progress_text(idle()).empty(); }));
  GtkWidget* focus = gtk_window_get_focus(window);
  EXPECT_TRUE(focus && gtk_widget_is_ancestor(focus, idle())) << "the focus is back on the row";
}

TEST_F(ScriptedApplyTest, AnApplyWhoseProviderOrWindowWentEndsWithoutAToast) {
  const struct {
    const char* name;
    std::function<void(ScriptedApplyTest&)> interrupt;
  } cases[] = {
      {"the provider was removed",
       [](ScriptedApplyTest& t) {
         // An ASSERT in this lambda ends the lambda only; the loop below still goes on to release
         // the pause and check the gate.
         t.script_refresh(connections_of({}, {}));
         t.clock_now += 1'000'000;
         t.ui->request_backend_refresh();
         ASSERT_TRUE(t.wait_for_refresh());
         EXPECT_FALSE(t.ui->provider_pages().page("vesk-parakeet"));
       }},
      {"the window closed", [](ScriptedApplyTest& t) { t.ui->cancel_pending_work(); }},
  };
  // The cases share one window and run in order, so each pass first repairs what the one before it
  // left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The plan of an earlier case wrote 600. Left there, entering 600 again would be the same
    // value and start no apply.
    provider_config["sleep-idle-seconds"] = std::int64_t{300};
    // Only true after the case that removed the provider: its page is gone, so the provider is
    // brought back before the next edit.
    if (!idle()) {
      script_refresh(only_parakeet_active);
      clock_now += 1'000'000;
      ui->request_backend_refresh();
      ASSERT_TRUE(wait_for_refresh());
      ASSERT_TRUE(iterate_until([&] { return entry_text(idle()) == "300"; }));
    }
    // The plan sets applied_at anew, so the one inactive read counts from this case's own apply.
    inactive_reads = 1;
    read_back->hold = true;
    enter(idle(), "600");
    ASSERT_TRUE(wait_for_held_read_back());
    c.interrupt(*this);
    // The hold ends before the release, so any further pause passes at once and cannot keep the
    // gate taken.
    read_back->hold = false;
    release_read_back();
    ASSERT_TRUE(wait_for_idle_gate()) << "the gate is free again";
    settle();
    EXPECT_FALSE(ui->provider_pages().applying("vesk-parakeet"));
    EXPECT_THAT(toast_texts(), IsEmpty());
  }
}

// The outcomes that take every read-back: the pauses between them are the
// fake timer's, so the thirty reads end at once.
struct ReadBackCase {
  const char* name;
  // Runs before the edit and only sets the fixture's switches, which take effect once a plan has
  // run.
  std::function<void(ScriptedApplyTest&)> script;
  std::string heading;
  std::string summary;
  std::vector<std::string> details; // in this order
};

void PrintTo(const ReadBackCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadBackOutcomeTest : public ScriptedApplyTest,
                            public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackOutcomeTest, GivesUpAfterTheLastReadWithItsReport) {
  const ReadBackCase& c = GetParam();
  c.script(*this);
  enter(idle(), "600");
  // The gate is still free right after the edit, because the change starts in a later turn.
  // Waiting for the free gate alone could return before the apply began.
  ASSERT_TRUE(iterate_until([&] { return ui->provider_pages().applying("vesk-parakeet"); }));
  ASSERT_TRUE(wait_for_idle_gate());
  settle();
  // toast_texts also lists the toast's button, hence the second entry.
  EXPECT_THAT(toast_texts(), ElementsAre(c.heading, "Details"));
  expect_report(open_details(), c.heading, c.summary, c.details);
  // The 30th read gives up.
  EXPECT_EQ(read_back->pauses, std::vector<std::chrono::nanoseconds>(29, 1s));
}

// In the first case 100 inactive reads outlast the thirty, so no read sees the service start and
// the change counts as failed. In the second the plan succeeds and only the value cannot be read,
// so the heading says unconfirmed instead.
INSTANTIATE_TEST_SUITE_P(
    ReadBacks, ReadBackOutcomeTest,
    ::testing::Values(ReadBackCase{"a service that never becomes active",
                                   [](ScriptedApplyTest& t) { t.inactive_reads = 100; },
                                   "Changing “Unload when idle (seconds)” failed",
                                   "The setting was saved, but the model did not start again.",
                                   {"The model did not restart.", "server (inactive)"}},
                      ReadBackCase{"a read-back that keeps failing",
                                   [](ScriptedApplyTest& t) { t.config_read_fails = true; },
                                   "Changing “Unload when idle (seconds)” could not be confirmed",
                                   "The setting was changed, but it could not be read back.",
                                   {"configuration locked"}}),
    [](const ::testing::TestParamInfo<ReadBackCase>& info) {
      // Test names may hold only letters, digits and underscores, so the rest is dropped: "a
      // read-back that keeps failing" becomes "areadbackthatkeepsfailing". Case names must stay
      // distinct after this.
      std::string name;
      for (const char* c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
          name += *c;
      return name;
    });

// ---- Through the real adapters ---------------------------------------------------

std::string parakeet_slot_json(bool connected) {
  // In the format string doubled braces stand for single ones, and the lone {} takes the
  // connection. The connection is passed as an argument, so its own braces are not doubled.
  return fmt::format(R"({{"drup":"vesk-parakeet","slot":"provider","attrs":{{)"
                     R"("content":"inference-provider","task":"speech-to-text"}},)"
                     R"("connections":[{}]}})",
                     connected ? R"({"drup":"vesk","plug":"backend"})" : "");
}

std::string download_json(std::uint64_t done) {
  // Only the bytes done vary, the total is fixed: 104800000 is shown on the row as 104.8 MB of
  // 734.0 MB.
  return fmt::format(
      R"([{{"id":"31","kind":"refresh-drup","ready":false,"status":"Doing",)"
      R"("summary":"Refresh \"vesk-parakeet\" drup","tasks":[{{"kind":"download-drup",)"
      R"("status":"Doing","progress":{{"label":"vesk-parakeet","done":{},"total":734000000}},)"
      R"("data":{{"affected-drups":["vesk-parakeet"]}}}}]}}])",
      done);
}

// The info answer announces this command and the run answers are listed under it, so they have to
// agree or the backend would call a command that has no answer.
constexpr const char* parakeet_app = "vesk-parakeet.modelctl";

class RealApplyTest : public ApplyTestBase {
public:
  RealApplyTest() {
    drup.answer("info vesk-parakeet", fmt::format("commands:\n  - {}\n", parakeet_app));
    drup.answer(fmt::format("run {} version --format=json", parakeet_app), "{}\n");
    drup.answer(fmt::format("run {} status --format=json", parakeet_app),
                R"({"engine":"cpu","services":{"server":"active"}})");
    drup.answer(fmt::format("run {} list-models --format=json", parakeet_app), R"({"models":[]})");
    drup.answer(fmt::format("run {} list-engines --format=json", parakeet_app),
                R"({"engines":[]})");
    // A fixed answer: it says 300 whatever was set before. The case of a value that was not kept
    // relies on this; make_stateful is what lets a test read back 600.
    drup.answer(fmt::format("run {} get", parakeet_app), "sleep-idle-seconds: 300\n");
    // The router can block on changes_gate until the test's own thread opens it, so it has to run
    // on another thread. That is why changes has a mutex and hold_changes is atomic.
    drupd.set_router([this](const std::string& request) -> std::optional<FakeReply> {
      if (request.starts_with("GET /v2/drups "))
        return sync_reply(R"([{"name":"vesk","version":"0.3.3"},)"
                          R"({"name":"vesk-parakeet","version":"1.0"}])");
      if (request.starts_with("GET /v2/connections"))
        return sync_reply(R"({"slots":[)" + parakeet_slot_json(true) + "]}");
      if (request.starts_with("GET /v2/changes?select=in-progress")) {
        // Waits before taking the lock. Waiting with the lock held would block set_changes, which
        // the test calls before it opens the gate, and neither side could go on.
        if (hold_changes)
          changes_gate.wait();
        std::lock_guard lock(changes_mutex);
        return sync_reply(changes);
      }
      // Any other request gets a 404, so it comes back as an error at once.
      return error_reply(404, "not-found", "not found");
    });
  }

  void SetUp() override {
    build_over(backend, system);
    ASSERT_TRUE(wait_for_refresh());
    show_model_tab();
    ASSERT_TRUE(iterate_until([&] { return entry_text(idle()) == "300"; }));
  }

  GtkWidget* idle() const { return shown_row("sleep-idle-seconds"); }
  void set_changes(std::string json) {
    std::lock_guard lock(changes_mutex);
    changes = std::move(json);
  }
  // The longer limit leaves room for the real processes an apply starts; the wait still ends as
  // soon as the gate is free.
  bool wait_for_idle_gate() {
    return iterate_until([&] { return !ui->operations->running_kind(); }, std::chrono::seconds(60));
  }

  // Declared first because the fake programs live in this directory: it is made before them and
  // removed after them.
  TempDir dir;
  FakeDrup drup{dir.path()};
  FakePkexec pkexec{drup.bin(), dir.path()};
  FakeDrupd drupd;
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  // Takes its path from drupd, so drupd has to be declared above. The configurator and the backend
  // share this client and the runner.
  std::shared_ptr<DrupdClient> client = std::make_shared<DrupdClient>(drupd.socket_path());
  std::shared_ptr<SystemConfigurator> system =
      std::make_shared<SystemConfigurator>(build_program("VESK_CONFIG_BINARY"), runner, client);
  std::shared_ptr<DrupBackend> backend = std::make_shared<DrupBackend>(runner, client);

  std::mutex changes_mutex;
  std::string changes = "[]";
  std::atomic<bool> hold_changes{false};
  Gate changes_gate;
};

TEST_F(RealApplyTest, SettingSixHundredRunsTheTwoCommandsShowsTheDownloadAndReadsItBack) {
  // The 2 is how many reads find the service inactive after the restart; the two read-back pauses
  // checked at the end come from it.
  drup.make_stateful("sleep-idle-seconds: 300\n", 2);
  // Keeps the plan running while the progress is checked, until the release near the end.
  drup.hold("restart vesk-parakeet");
  // Set before the edit, so the first request for changes waits and the row shows its general text
  // first.
  hold_changes = true;
  enter(idle(), "600");
  ASSERT_TRUE(iterate_until([&] { return !progress_text(idle()).empty(); }));
  EXPECT_EQ(progress_text(idle()), "Applying and restarting the model…");

  // drupd downloads an update of the provider meanwhile.
  GtkWidget* label = named_widget(idle(), "vesk-apply-progress");
  // Counts changes on this one label from here on, so it is made before the first download can
  // reach the row.
  const NotifyCount shown(label, "label");
  // The download is in place before the gate opens, and the router reads it after its wait, so the
  // waiting request answers with it and not with the empty list.
  set_changes(download_json(52400000));
  hold_changes = false;
  changes_gate.open();
  const std::string first = "Downloading vesk-parakeet: 52.4\u00a0MB of 734.0\u00a0MB";
  ASSERT_TRUE(iterate_until([&] { return progress_text(idle()) == first; }));
  ASSERT_TRUE(iterate_until([&] { return progress->waiting.has_value(); }));
  EXPECT_EQ(shown.count(), 1);

  // A second read a second later that finds the same download shows nothing new.
  release_pause(*progress);
  // release_pause emptied the record, so a waiting sender here belongs to a new pause, which means
  // another read has finished.
  ASSERT_TRUE(iterate_until([&] { return progress->waiting.has_value(); }));
  EXPECT_EQ(shown.count(), 1);
  set_changes(download_json(104800000));
  release_pause(*progress);
  ASSERT_TRUE(iterate_until([&] {
    return progress_text(idle()) == "Downloading vesk-parakeet: 104.8\u00a0MB of 734.0\u00a0MB";
  }));
  EXPECT_EQ(shown.count(), 2);
  // One pause follows each of the three reads: the first download, the same one again, and the
  // larger one.
  EXPECT_EQ(progress->pauses, std::vector<std::chrono::nanoseconds>(3, 1s));

  drup.release("restart vesk-parakeet");
  ASSERT_TRUE(wait_for_idle_gate());
  ASSERT_TRUE(iterate_until([&] { return progress_text(idle()).empty(); }));
  EXPECT_EQ(entry_text(idle()), "600");
  EXPECT_THAT(toast_texts(), IsEmpty());
  EXPECT_EQ(drup.config(), "sleep-idle-seconds: 600\n");
  // The fake pkexec records each argument in angle brackets. The whole plan travels as one JSON
  // argument, with the set first and the restart second.
  EXPECT_EQ(pkexec.arguments(),
            fmt::format(R"(<{}><--apply-plan><[{{"executable":"drup","arguments":)"
                        R"(["run","{}","set","sleep-idle-seconds=600","--assume-yes",)"
                        R"("--no-restart"]}},{{"executable":"drup","arguments":)"
                        R"(["restart","vesk-parakeet"]}}]>)",
                        build_program("VESK_CONFIG_BINARY"), parakeet_app));
  EXPECT_EQ(read_back->pauses, std::vector<std::chrono::nanoseconds>(2, 1s))
      << "two reads found the service inactive after the restart";
}

struct OutcomeCase {
  const char* name;
  std::function<void(RealApplyTest&)> script;
  // No toast when empty.
  std::string heading;
  std::string summary;
  std::vector<std::string> details; // in this order
};

void PrintTo(const OutcomeCase& c, std::ostream* out) {
  *out << c.name;
}

class RealOutcomeTest : public RealApplyTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RealOutcomeTest, IsToastedWithItsReport) {
  const OutcomeCase& c = GetParam();
  // Runs after SetUp, so the page was built from the normal answers and only the apply meets the
  // scripted ones.
  c.script(*this);
  enter(idle(), "600");
  ASSERT_TRUE(iterate_until([&] { return ui->provider_pages().applying("vesk-parakeet"); }));
  ASSERT_TRUE(wait_for_idle_gate());
  settle();
  // An empty heading stands for a prompt the user dismissed: that is no failure, so the row just
  // goes back to 300.
  if (c.heading.empty()) {
    EXPECT_THAT(toast_texts(), IsEmpty());
    EXPECT_EQ(entry_text(idle()), "300");
    return;
  }
  EXPECT_THAT(toast_texts(), ElementsAre(c.heading, "Details"));
  expect_report(open_details(), c.heading, c.summary, c.details);
}

const std::string failed_heading = "Changing “Unload when idle (seconds)” failed";
const std::string unconfirmed = "Changing “Unload when idle (seconds)” could not be confirmed";
// Has to equal the arguments of the planned command exactly, since the fake drup is scripted by
// them; the report of a failed restart quotes the same text after "drup ".
const std::string set_text =
    fmt::format("run {} set sleep-idle-seconds=600 --assume-yes --no-restart", parakeet_app);

// pkexec's exit status 126 means a dismissed prompt and stays quiet, while 127 with its message is
// reported as a refusal. The other cases let pkexec through and differ in what the fake drup
// answers.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RealOutcomeTest,
    ::testing::Values(
        OutcomeCase{"a dismissed prompt",
                    [](RealApplyTest& t) { t.pkexec.set_tail("exit 126\n"); },
                    "",
                    "",
                    {}},
        OutcomeCase{"a refused authorization",
                    [](RealApplyTest& t) {
                      t.pkexec.set_tail("echo 'Error executing command as another user: Not "
                                        "authorized' >&2\nexit 127\n");
                    },
                    failed_heading,
                    "The system did not allow the change.",
                    {"Executable: pkexec", "Exit status: 127", "Not authorized"}},
        OutcomeCase{"a restart that fails after set",
                    [](RealApplyTest& t) {
                      // The set succeeds and the restart below fails, so the plan is half done:
                      // the report lists the set as completed, then the failure, then what a
                      // read-back found.
                      t.drup.answer(set_text, "updated\n");
                      t.drup.answer("restart vesk-parakeet", "", 1,
                                    "error: cannot restart vesk-parakeet\n");
                    },
                    failed_heading,
                    "The change could not be made.",
                    {"Some operations completed before the apply failed.\n\n",
                     "Completed operations:\n  drup " + set_text + "\n    Exit status: 0\n",
                     "\nFailure:\n", "restart vesk-parakeet", "cannot restart vesk-parakeet",
                     "\n\nReconciliation read-back:\n  Model: vesk-parakeet\n  Services:\n"
                     "    server Active\n"}},
        // The model's control command refused the value.
        OutcomeCase{"a value the model refused",
                    [](RealApplyTest& t) {
                      // This case and the next fail at the same command but get different
                      // summaries; they differ in the exit status, 2 against 1, and in the
                      // "error:" at the start of the message.
                      t.drup.answer(set_text, "", 2, "sleep-idle-seconds: at most 300\n");
                    },
                    failed_heading,
                    "The model rejected the value.",
                    {"Exit status: 2", "sleep-idle-seconds: at most 300"}},
        // drup passed on drupd's refusal: the model never saw
        // the value.
        OutcomeCase{"a set drupd refused for another change",
                    [](RealApplyTest& t) {
                      t.drup.answer(set_text, "", 1,
                                    "error: configuration is locked by another change\n");
                    },
                    failed_heading,
                    "The change could not be made.",
                    {"Exit status: 1", "error: configuration is locked by another change"}},
        OutcomeCase{"a value the provider did not keep",
                    [](RealApplyTest& t) {
                      // Both commands succeed, but the fixture's get still answers 300, so the
                      // read-back finds 300 where 600 was asked for.
                      t.drup.answer(set_text, "updated\n");
                      t.drup.answer("restart vesk-parakeet", "restarted\n");
                    },
                    failed_heading,
                    "The model kept a different value than the one you chose.",
                    {"sleep-idle-seconds: asked for 600, read back 300"}}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) {
      // "a dismissed prompt" becomes "adismissedprompt".
      std::string name;
      for (const char* c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
          name += *c;
      return name;
    });

} // namespace
} // namespace vesk::test
