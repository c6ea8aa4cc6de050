// Switching the model from the chooser over scripted ports: refusals, a
// switch that runs on while the window goes, and every way a switch fails,
// with its log line, its toast and the report its "Details" button opens.
#include "log_checks.hpp"
#include "model_views_fixture.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/visible_dialog.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs provider switches through the chooser, with the backend and the configurator answering from
// queues that a test fills beforehand. A switch takes a read of the connections, then the changes
// in progress, then a plan outcome, then a read back, and the refresh of the views follows with
// its package answers. An early refusal leaves the later queues unused, so what a test does not
// script says where the switch has to stop. Wrappers with a gate suspend the plan or a read, so
// that a test can look at the state halfway or drop the views meanwhile.
const BackendConnections whisper_active =
    connections_of({parakeet_slot, whisper_slot}, {whisper_slot});
// Both packages are installed and neither is connected. As a switch's first read this means the
// connections changed under it; as its read back it means the plan did not take effect.
const BackendConnections none_active = connections_of({parakeet_slot, whisper_slot}, {});

// Builds a command as a plan reports it once it has run. The slot is joined as package:slot, so
// drup_result("connect", whisper_slot) appears in a report as "drup connect vesk:backend
// vesk-whisper:provider". The default status 0 stands for a step that succeeded, which is what the
// steps listed as completed need.
PlanResult drup_result(const char* action, const ProviderSlot& slot,
                       std::optional<std::int32_t> status = 0, std::string standard_error = "") {
  return PlanResult{"drup",
                    {action, "vesk:backend", slot.package + ":" + slot.slot},
                    status,
                    "",
                    std::move(standard_error)};
}

// The step that ends a full switch plan, after the disconnect and the connect. The "mismatched"
// case leaves it out, and its report then lists just the two drup commands.
PlanResult restart_result() {
  return PlanResult{"systemctl", {"--user", "restart", "drup.vesk.vesk.service"}, 0, "", ""};
}

// `completed` holds the steps that ran before `error` stopped the plan. The report lists them, or
// says "No drupd operations completed." when the vector is empty.
PlanOutcome failed_plan(ApplyError error, std::vector<PlanResult> completed) {
  return vesk::unexpected(PlanFailure{std::move(error), std::move(completed)});
}

// A configurator whose switch plans wait at a gate the test opens; the rest
// is the scripted one's.
class GatedConfigurator final : public SystemConfiguratorPort {
public:
  // Shares the scripted configurator instead of taking it over, so answers that a test pushes to
  // the fixture's `configurator` after building the views still reach the switch.
  explicit GatedConfigurator(std::shared_ptr<ScriptedConfigurator> inner)
      : inner_(std::move(inner)) {}
  // The coroutine waits on a copy of this gate, and the tests call waiting() and open() on this
  // member, so copies have to share their state.
  TaskGate gate;
  // Not a coroutine itself: it passes copies of the gate and of the shared pointer to a static
  // one, so the suspended frame holds no pointer to this object.
  Task<PlanOutcome> apply_switch_plan(BackendSwitchPlan plan, CancellationToken token) override {
    return wait_then_apply(gate, inner_, std::move(plan), std::move(token));
  }
  Task<vesk::expected<void, ApplyError>> restart_dictation_service(CancellationToken t) override {
    return inner_->restart_dictation_service(std::move(t));
  }
  Task<PlanOutcome> run_privileged_apply_plan(ModelSettingChange c, CancellationToken t) override {
    return inner_->run_privileged_apply_plan(std::move(c), std::move(t));
  }
  Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
  changes_in_progress(CancellationToken t) override {
    return inner_->changes_in_progress(std::move(t));
  }
  Task<vesk::expected<bool, std::string>> user_daemons_enabled(CancellationToken t) override {
    return inner_->user_daemons_enabled(std::move(t));
  }
  Task<vesk::expected<void, ApplyError>> run_privileged_set_up(SetUpPlan p,
                                                               CancellationToken t) override {
    return inner_->run_privileged_set_up(std::move(p), std::move(t));
  }
  Task<vesk::expected<std::optional<std::string>, ApplyError>>
  install_package(std::string name, CancellationToken t) override {
    return inner_->install_package(std::move(name), std::move(t));
  }
  Task<vesk::expected<ChangeInProgress, std::string>> read_change(std::string id,
                                                                  CancellationToken t) override {
    return inner_->read_change(std::move(id), std::move(t));
  }

private:
  // Static and with parameters by value, because a coroutine's frame keeps its parameters but not
  // what a reference or `this` points to. The inner configurator therefore stays alive for as long
  // as the plan waits.
  static Task<PlanOutcome> wait_then_apply(TaskGate gate,
                                           std::shared_ptr<ScriptedConfigurator> inner,
                                           BackendSwitchPlan plan, CancellationToken token) {
    // Until the gate opens the inner configurator has not been called, so the scripted plan
    // outcome is still in its queue and on_switch has not run.
    co_await gate.pass();
    PlanOutcome outcome = co_await inner->apply_switch_plan(std::move(plan), std::move(token));
    co_return outcome;
  }
  std::shared_ptr<ScriptedConfigurator> inner_;
};

// A backend port whose connection reads, from the `held_reads_after`-th on
// (counted from 0), wait at a gate the test opens; the rest is the
// scripted one's.
class GatedBackendPort final : public BackendPort {
public:
  explicit GatedBackendPort(std::shared_ptr<ScriptedBackendPort> inner)
      : inner_(std::move(inner)) {}
  TaskGate gate;
  // Unset, no read is held and none is counted. A test sets it after the first refresh, so that
  // the count starts with the switch it is about to begin.
  std::optional<std::size_t> held_reads_after;

  Task<vesk::expected<std::vector<InstalledDrup>, BackendError>>
  list_installed_packages(CancellationToken t) override {
    return inner_->list_installed_packages(std::move(t));
  }
  // Passes straight through: the gate applies to refresh_backend_connections, whose answers the
  // tests script for the switch.
  Task<vesk::expected<BackendConnections, BackendError>>
  read_backend_connections(CancellationToken t) override {
    return inner_->read_backend_connections(std::move(t));
  }
  Task<ProviderInspection> inspect_provider(ProviderSlot slot, CancellationToken t) override {
    return inner_->inspect_provider(std::move(slot), std::move(t));
  }
  Task<vesk::expected<BackendConnections, BackendError>>
  refresh_backend_connections(CancellationToken t) override {
    // The short circuit leaves reads_ alone while held_reads_after is unset, so reads before that
    // do not shift the count. With held_reads_after at 1, the switch's first read compares 0 >= 1
    // and passes, and its read back compares 1 >= 1 and waits.
    const bool held = held_reads_after && reads_++ >= *held_reads_after;
    // Whether to wait is settled at the call, before the coroutine exists, so changing
    // held_reads_after later does not affect a read already asked for.
    return wait_then_read(held ? std::optional<TaskGate>(gate) : std::nullopt, inner_,
                          std::move(t));
  }

private:
  // Takes its arguments by value for the same reason as wait_then_apply: the read can still be
  // waiting after the views that asked for it are destroyed.
  static Task<vesk::expected<BackendConnections, BackendError>>
  wait_then_read(std::optional<TaskGate> gate, std::shared_ptr<ScriptedBackendPort> inner,
                 CancellationToken token) {
    if (gate)
      co_await gate->pass();
    vesk::expected<BackendConnections, BackendError> read =
        co_await inner->refresh_backend_connections(std::move(token));
    co_return read;
  }
  std::shared_ptr<ScriptedBackendPort> inner_;
  std::size_t reads_ = 0;
};

// The members are public because the scripts of the failure cases are lambdas outside the class
// that fill the queues through a SwitchTest reference.
class SwitchTest : public ModelViewsTest {
public:
  // The reads of a switch from Parakeet, the view refresh after it.
  void script_switch(const BackendConnections& after) {
    // The first read has to agree with the model the views show. If it differs, the switch ends
    // there as changed before it started, and the answers pushed below stay unused.
    port->refresh_answers.push_back(parakeet_active);
    // An empty list means drupd is idle and lets the switch go on to its plan; an entry in it
    // would make the switch refuse.
    configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
    // The read back. The refresh that follows draws from this result, so it needs package answers
    // but no further read of the connections. A read back that fails has no result to draw from
    // and needs script_refresh() instead.
    port->refresh_answers.push_back(after);
    script_packages(after);
  }
  // Activates the row titled `title`, as a click or the keyboard does.
  void choose(const char* title) {
    // Compares the titles as text through string_view; comparing the two char pointers would test
    // addresses.
    for (const ModelRow& row : ui->chooser().rows())
      if (std::string_view(title) ==
          adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.row.get())))
        return adw_action_row_activate(row.row);
    // Records the failure without ending the test, because a helper cannot return from its caller.
    // The waits after it then fail too, so read this message first.
    ADD_FAILURE() << "no row " << title;
  }
  bool wait_for_switch_end() {
    // The conditions have to hold together: the operation has ended, no refresh is pending and the
    // scripted reads are used up. The last one catches a switch that stopped early, since a read
    // left in the queue keeps the wait from succeeding. Script the whole switch before calling
    // this.
    return iterate_until([&] {
      return !ui->operations->running_kind() && !ui->controller->refresh_pending() &&
             port->refresh_answers.empty();
    });
  }
  // The title of the Model tab's visible page: a provider's, or a status page's.
  std::string shown_page_title() const {
    // Without a visible page the title is empty, because a std::string must not be built from a
    // null pointer.
    NavigationPage* page = navigation_view_get_visible_page(model_nav);
    return page ? navigation_page_get_title(page) : "";
  }
  // Returns a list and not one title, so that two chosen radios, or none, show up as a mismatch in
  // the comparison.
  std::vector<std::string> chosen() const {
    std::vector<std::string> titles;
    for (const ShownRow& row : rows())
      if (row.active)
        titles.push_back(row.title);
    return titles;
  }
};

// Holds the plan at the gate to check the state halfway, then opens it and checks the end. The
// plan's outcome and the read back are scripted before the row is activated, as the switch takes
// them without further help from the test.
TEST_F(SwitchTest, AChosenRowSpinsWhileItsSwitchRunsAndIsChosenAfter) {
  auto gated = std::make_shared<GatedConfigurator>(configurator);
  script_refresh(parakeet_active);
  build_over(port, gated);
  ASSERT_TRUE(wait_for_refresh());
  configurator->switch_answers.push_back(
      PlanOutcome({drup_result("disconnect", parakeet_slot), drup_result("connect", whisper_slot),
                   restart_result()}));
  script_switch(whisper_active);

  EXPECT_EQ(shown_page_title(), "Parakeet");
  choose("Whisper");
  // One waiter at the gate proves that the switch has passed its first read and the check for
  // changes in progress, and now stands just before its plan. Checking earlier would race with
  // those steps.
  ASSERT_TRUE(iterate_until([&] { return gated->gate.waiting() == 1; }));
  EXPECT_EQ(ui->operations->running_kind(), OperationKind::SwitchModel);
  // The Model tab says the model changes, with no provider's rows to edit
  // and no "Active" for the model being disconnected.
  EXPECT_EQ(shown_page_title(), "Changing the model");
  // find_widget() gives null when nothing below the widget matches, so this says that no
  // preferences row is left anywhere in the tab.
  EXPECT_EQ(
      find_widget(GTK_WIDGET(model_nav), [](GtkWidget* w) { return ADW_IS_PREFERENCES_ROW(w); }),
      nullptr);
  // The radio stays on the model in use until the switch is done; the
  // chosen row spins. The group keeps taking input, so that the row keeps
  // the focus.
  EXPECT_THAT(
      rows(),
      ElementsAre(ShownRow{"Parakeet", "Fastest and most accurate in its 25 languages", true, true},
                  ShownRow{"Whisper", "Most languages, with uneven accuracy", true, false, false,
                           "", true}));
  EXPECT_TRUE(group_sensitive());

  // Another row while the switch runs: the radios go back, the switch goes on.
  choose("Whisper");
  // Activating a row can move its radio at once, so the views have to set it back to the connected
  // model while the switch is unfinished.
  EXPECT_EQ(chosen(), std::vector<std::string>{"Parakeet"});
  // A second switch would have added a second waiter. The check of switch_plans at the end
  // confirms that a single plan was applied.
  EXPECT_EQ(gated->gate.waiting(), 1u);

  EXPECT_EQ(shown_page_title(), "Changing the model");

  gated->gate.open();
  ASSERT_TRUE(wait_for_switch_end());
  EXPECT_EQ(shown_page_title(), "Whisper");
  EXPECT_EQ(chosen(), std::vector<std::string>{"Whisper"});
  EXPECT_FALSE(rows()[1].spinning);
  EXPECT_TRUE(group_sensitive());
  EXPECT_THAT(toast_texts(), IsEmpty());
  EXPECT_EQ(configurator->switch_plans.size(), 1u);
  EXPECT_THAT(logged_texts(G_LOG_LEVEL_MESSAGE), IsEmpty());
}

// Calls the switch directly with the slot already in use. No changes answer and no plan outcome
// are scripted, because the switch has to end right after its first read.
TEST_F(SwitchTest, ChoosingTheActiveModelChangesNothingAndSaysNothing) {
  build(parakeet_active);
  port->refresh_answers.push_back(parakeet_active); // the switch's read
  script_packages(parakeet_active);
  ui->switch_to_provider(parakeet_slot);
  ASSERT_TRUE(wait_for_switch_end());
  EXPECT_TRUE(configurator->switch_plans.empty());
  EXPECT_EQ(chosen(), std::vector<std::string>{"Parakeet"});
  EXPECT_THAT(toast_texts(), IsEmpty());
  EXPECT_THAT(logged_texts(G_LOG_LEVEL_MESSAGE), IsEmpty());
}

TEST_F(SwitchTest, AModelThatIsGoneIsSaidSoAndRefreshed) {
  build(parakeet_active);
  // Whisper is missing from this answer as well, so the chooser shrinks to one row when the
  // refresh has been drawn. That tells a real redraw from a list left as it was.
  script_refresh(connections_of({parakeet_slot}, {parakeet_slot}));
  ui->switch_to_provider(fun_asr_slot);
  // Checked before the main loop runs again: the refusal comes within the call itself and does not
  // take the operation tracker.
  EXPECT_THAT(toast_texts(), ElementsAre("This model is no longer installed."));
  EXPECT_EQ(chosen(), std::vector<std::string>{"Parakeet"});
  EXPECT_FALSE(ui->operations->running_kind());
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_TRUE(port->refresh_answers.empty()) << "the refresh read the connections";
  EXPECT_EQ(rows().size(), 1u);
}

// The closing window lets go of its switch without stopping it: the switch
// keeps the gate until it ends (a window opened meanwhile must not start
// another change), the plan is applied with a token nobody cancelled, and
// the outcome, which belongs to no pending switch, shows and logs nothing.
TEST_F(SwitchTest, ASwitchLetGoByTheClosingWindowRunsOnAndReportsNothing) {
  auto gated = std::make_shared<GatedConfigurator>(configurator);
  script_refresh(parakeet_active);
  build_over(port, gated);
  ASSERT_TRUE(wait_for_refresh());
  // The queues are filled by hand and not with script_switch(), because no refresh follows a
  // switch that was let go of and package answers would be left over.
  port->refresh_answers.push_back(parakeet_active);
  configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
  configurator->switch_answers.push_back(
      PlanOutcome({drup_result("disconnect", parakeet_slot), drup_result("connect", whisper_slot),
                   restart_result()}));
  port->refresh_answers.push_back(whisper_active); // the read back
  std::optional<CancellationToken> token;
  // Keeps a copy of the token for later. The plan reaches the inner configurator after the gate
  // opens, which is after cancel_pending_work(), so a cancellation passed on to the switch would
  // show in this copy.
  configurator->on_switch = [&](const CancellationToken& t) { token = t; };
  choose("Whisper");
  ASSERT_TRUE(iterate_until([&] { return gated->gate.waiting() == 1; }));
  ui->cancel_pending_work();
  EXPECT_EQ(ui->operations->running_kind(), OperationKind::SwitchModel)
      << "the switch keeps the gate";
  gated->gate.open();
  // wait_for_switch_end() is not used here. The read back is the last scripted answer, and drain()
  // then lets what remains of the switch run, including the release of the tracker.
  ASSERT_TRUE(iterate_until([&] { return port->refresh_answers.empty(); }));
  drain();
  EXPECT_FALSE(ui->operations->running_kind()) << "its end released the gate";
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->is_cancelled());
  EXPECT_TRUE(configurator->switch_answers.empty()) << "the plan was applied";
  EXPECT_THAT(toast_texts(), IsEmpty());
  EXPECT_THAT(logged_texts(G_LOG_LEVEL_MESSAGE), IsEmpty());
  // As the switch left it: the model in use when it began.
  EXPECT_EQ(chosen(), std::vector<std::string>{"Parakeet"})
      << "no re-render after a switch let go of";
}

// Here the whole view state is destroyed while the read back waits, where the test above merely
// cancels the pending work. The failure can then reach nothing but the log.
TEST_F(SwitchTest, TheGateIsReleasedAndTheFailureLoggedWhenTheViewsAreGone) {
  auto gated = std::make_shared<GatedBackendPort>(port);
  script_refresh(parakeet_active);
  build_over(gated, configurator);
  ASSERT_TRUE(wait_for_refresh());
  port->refresh_answers.push_back(parakeet_active);
  configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
  configurator->switch_answers.push_back(
      PlanOutcome({drup_result("disconnect", parakeet_slot), drup_result("connect", whisper_slot),
                   restart_result()}));
  // The plan succeeds and this read back shows no connection, which makes the switch fail as
  // mismatched. A success would log nothing and leave no trace that the switch ran to its end.
  port->refresh_answers.push_back(none_active);
  // The read before the plan passes; the read back waits.
  gated->held_reads_after = 1;
  choose("Whisper");
  ASSERT_TRUE(iterate_until([&] { return gated->gate.waiting() == 1; }));
  // Keeps the tracker alive beyond the view state, so that the test can still ask whether the
  // switch holds it.
  const std::shared_ptr<OperationTracker> operations = ui->operations;
  // Shows whether ui.reset() really destroyed the state. If the suspended switch held a strong
  // reference, the weak pointer would not expire and the rest of the test would prove nothing.
  std::weak_ptr<BackendUi> weak = ui;
  ui.reset();
  ASSERT_TRUE(weak.expired());
  // Dropping the state let go of the switch, which keeps the gate until it
  // ends: the plan ran, its read back is still to come.
  EXPECT_EQ(operations->running_kind(), OperationKind::SwitchModel);
  // Announced before the gate opens, because the message is logged as soon as the read back goes
  // on.
  expect_log(G_LOG_LEVEL_MESSAGE, "switch to vesk-whisper: the connections do not match it");
  gated->gate.open();
  ASSERT_TRUE(iterate_until([&] { return port->refresh_answers.empty(); }));
  drain();
  verify_expected_logs();
  EXPECT_FALSE(operations->running_kind());
  EXPECT_THAT(toast_texts(), IsEmpty());
}

// Every failing outcome through the real flow: its log line, its toast and
// the report its "Details" button opens.
struct FailureCase {
  // Turned into the test's name with everything but letters and digits removed, so the names have
  // to stay distinct after that.
  const char* name;
  // Fills the queues once the views are built and before the row is chosen. It has to supply
  // exactly the reads the case uses, or wait_for_switch_end() does not succeed.
  std::function<void(SwitchTest&)> script;
  std::string log;
  // Expected twice: as the toast's text and as the heading of the report.
  std::string heading;
  std::string summary;
  std::string details;
};

// The scripts capture by value because they run long after this function has returned, when the
// locals below are gone.
std::vector<FailureCase> failure_cases() {
  // The command has no exit status, which the report shows as "Exit status: -", unlike the -1 of
  // the next error, which is printed as a number.
  const ApplyError refused = ApplyError::authorization_denied(
      {FailedCommand{"drup",
                     {"connect", "vesk:backend", "vesk-whisper:provider"},
                     std::nullopt,
                     "access denied"},
       "access denied"});
  // The standard error has a password line so that the report can be checked for redaction: the
  // expected details keep the line and replace its value.
  const ApplyError connect_failed =
      ApplyError::failed({FailedCommand{"drup",
                                        {"connect", "vesk:backend", "vesk-whisper:provider"},
                                        -1,
                                        "error: slot busy\npassword=hunter2 rejected\n"},
                          "connect failed"});
  ChangeInProgress install;
  // Neither the id nor the kind appears in the expected texts. The summary does, with its own
  // quotes, which is why the log line shows quotes within quotes.
  install.id = "7";
  install.kind = "install-drup";
  install.summary = "Install \"vesk-whisper\" drup";

  return {
      {"refused",
       [=](SwitchTest& t) {
         t.port->refresh_answers.push_back(parakeet_active);
         t.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         t.configurator->switch_answers.push_back(failed_plan(refused, {}));
         // Read after the failed plan. Parakeet is still connected, so nothing needs reconnecting
         // and no second plan outcome is scripted.
         t.port->refresh_answers.push_back(parakeet_active);
         t.script_packages(parakeet_active);
       },
       "switch to vesk-whisper: authorization denied: access denied", "Changing to Whisper failed",
       "The change could not be made.",
       "Final connections: connected: vesk-parakeet\n\nNo drupd operations completed.\n\nError:\n"
       "Executable: drup\nArguments: connect vesk:backend vesk-whisper:provider\n"
       "Exit status: -\nMessage: access denied"},
      {"failed, and the reconnect too",
       [=](SwitchTest& t) {
         t.port->refresh_answers.push_back(parakeet_active);
         t.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         // The disconnect succeeded before the connect failed, so the read that follows finds no
         // model connected. That makes the switch apply a second plan to reconnect Parakeet, which
         // takes the next outcome, fails too, and is followed by a read of its own.
         t.configurator->switch_answers.push_back(
             failed_plan(connect_failed, {drup_result("disconnect", parakeet_slot)}));
         t.port->refresh_answers.push_back(none_active);
         t.configurator->switch_answers.push_back(
             failed_plan(ApplyError::failed({std::nullopt, "drupd refused"}), {}));
         t.port->refresh_answers.push_back(none_active);
         t.script_packages(none_active);
       },
       "switch to vesk-whisper: privileged configuration failed: connect failed; reconnecting the "
       "previous model failed: privileged configuration failed: drupd refused",
       "Changing to Whisper failed",
       "The change could not be made, and no model is connected now. Choose one again.",
       "Final connections: no model connected\n\nCompleted drupd operations:\n"
       "  drup disconnect vesk:backend vesk-parakeet:provider\n    Exit status: 0\n\nError:\n"
       "Executable: drup\nArguments: connect vesk:backend vesk-whisper:provider\n"
       "Exit status: -1\nStandard error:\nerror: slot busy\npassword=[redacted] rejected\n\n"
       "Message: connect failed\nReconnecting the model in use before also failed:\n"
       "Message: drupd refused"},
      {"mismatched",
       [=](SwitchTest& t) {
         t.port->refresh_answers.push_back(parakeet_active);
         t.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         // Both commands succeed, one of them with a warning. The report indents each line of the
         // warning under its command and drops the final newline.
         t.configurator->switch_answers.push_back(PlanOutcome(
             {drup_result("disconnect", parakeet_slot),
              drup_result("connect", whisper_slot, 0, "warning: slow\nsecond line\n")}));
         t.port->refresh_answers.push_back(none_active);
         t.script_packages(none_active);
       },
       "switch to vesk-whisper: the connections do not match it", "Changing to Whisper failed",
       "The change ran, but the connections do not match it.",
       "Final connections: no model connected\n\nCompleted drupd operations:\n"
       "  drup disconnect vesk:backend vesk-parakeet:provider\n    Exit status: 0\n"
       "  drup connect vesk:backend vesk-whisper:provider\n    Exit status: 0\n"
       "    Standard error:\n    warning: slow\n    second line"},
      {"changed before it started",
       [=](SwitchTest& t) {
         // The views show Parakeet but the read finds nothing connected, so the switch ends before
         // it asks for changes in progress. Its report has no section on operations.
         t.port->refresh_answers.push_back(none_active);
         t.script_packages(none_active);
       },
       "switch to vesk-whisper: the connections changed first", "Changing to Whisper failed",
       "The connections changed before the change could start. Try again.",
       "Final connections: no model connected"},
      {"drupd busy",
       [=](SwitchTest& t) {
         t.port->refresh_answers.push_back(parakeet_active);
         // The entry stops the switch after its first read, so neither a plan outcome nor a read
         // back is scripted.
         t.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{install});
         t.script_packages(parakeet_active);
       },
       "switch to vesk-whisper: drupd is still busy with \"Install \"vesk-whisper\" drup\"",
       "Changing to Whisper failed",
       "The system is still installing or updating this model or Vesk. Try again once it is done.",
       "Final connections: connected: vesk-parakeet\n\ndrupd is still working on:\n"
       "Install \"vesk-whisper\" drup"},
      {"read back failed",
       [=](SwitchTest& t) {
         t.port->refresh_answers.push_back(parakeet_active);
         t.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         t.configurator->switch_answers.push_back(
             PlanOutcome({drup_result("disconnect", parakeet_slot),
                          drup_result("connect", whisper_slot), restart_result()}));
         // The plan ran but its result is unknown, so the heading says "could not be confirmed"
         // and the report leaves out the final connections.
         t.port->refresh_answers.push_back(vesk::unexpected(
             new_backend_error(BackendSurface::connections, "drupd went quiet", "")));
         // The failed read back left no connections to draw, so the refresh reads them itself and
         // needs a connections answer along with the packages.
         t.script_refresh(whisper_active);
       },
       "switch to vesk-whisper: drupd went quiet", "Changing to Whisper could not be confirmed",
       "The change ran, but the connections could not be read back.",
       "Completed drupd operations:\n"
       "  drup disconnect vesk:backend vesk-parakeet:provider\n    Exit status: 0\n"
       "  drup connect vesk:backend vesk-whisper:provider\n    Exit status: 0\n"
       "  systemctl --user restart drup.vesk.vesk.service\n    Exit status: 0\n\n"
       "Discovery error:\ndrupd went quiet"},
  };
}

class SwitchFailureTest : public SwitchTest, public ::testing::WithParamInterface<FailureCase> {};

// The order matters: build() uses up its own answers first, the script then fills the queues for
// the switch, and the log line is announced before the row is chosen.
TEST_P(SwitchFailureTest, IsLoggedToastedAndReported) {
  const FailureCase& c = GetParam();
  build(parakeet_active);
  c.script(*this);
  expect_log(G_LOG_LEVEL_MESSAGE, c.log);
  choose("Whisper");
  ASSERT_TRUE(wait_for_switch_end());
  verify_expected_logs();
  // toast_texts() gives the button's label along with the toast's own text.
  EXPECT_THAT(toast_texts(), ElementsAre(c.heading, "Details"));

  const std::optional<OpenedFailureReport> report =
      open_failure_details(GTK_WIDGET(overlay), window);
  // Ends the test if no report opened, as the lines below dereference it.
  ASSERT_TRUE(report);
  EXPECT_EQ(report->heading, c.heading);
  EXPECT_EQ(report->summary, c.summary);
  EXPECT_EQ(report->details, c.details);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SwitchFailureTest, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           // GoogleTest accepts letters, digits and underscores in the name of a
                           // parameterised test, so spaces and commas have to go: "drupd busy"
                           // becomes "drupdbusy".
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (g_ascii_isalnum(*c))
                               name += *c;
                           return name;
                         });

} // namespace
} // namespace vesk::test
