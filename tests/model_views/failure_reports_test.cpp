// The failure reports of model changes as golden texts: setting-change
// feedback, the shared sections, and the log line and report of each way a
// switch can end.
#include "model_views/failure_reports.hpp"

#include "printers.hpp"
#include "provider_slots.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::parakeet_slot;
using test::slot_of;
using test::whisper_slot;

// Builds the connection state the report tests feed in. The size of `connected` picks the form:
// one slot, several, or none. Nothing checks that the connected slots also appear in `providers`,
// so a caller must list them in both.
BackendConnections connections_of(std::vector<ProviderSlot> providers,
                                  std::vector<ProviderSlot> connected) {
  BackendConnections connections;
  connections.providers = std::move(providers);
  // An empty list takes neither branch and leaves `active.value` as constructed. The expected
  // texts below read that state as "no model connected", so the default value matters here.
  if (connected.size() == 1)
    connections.active.value = ActiveConnection::One{connected.front()};
  else if (!connected.empty())
    connections.active.value = ActiveConnection::Several{connected};
  return connections;
}

// The set-up of the report texts: the home directory redacts as "~".
class ReportTexts : public ::testing::Test {
protected:
  // Asked at run time, since the redaction depends on the account running the tests. A fixed path
  // would only match on one machine.
  static std::string home() { return g_get_home_dir(); }
};

// A successful run: status 0 and blank standard error. It therefore prints as two lines, the
// command and "Exit status: 0", wherever a table below lists it as completed.
PlanResult disconnect_result() {
  return PlanResult{"drup", {"disconnect", "vesk:backend", "vesk-parakeet:provider"}, 0, "", ""};
}

// A failed `drup` run whose standard error has two lines and a password.
FailedCommand failed_connect() {
  // The standard error differs from the "connect failed" message it is later paired with, so the
  // report shows both. Only the word holding the password is masked: the second line becomes
  // "password=[redacted] was refused".
  return FailedCommand{"drup",
                       {"connect", "vesk:backend", "vesk-whisper:provider"},
                       1,
                       "error: access denied\npassword=hunter2 was refused\n"};
}

// Checks the two section writers directly, apart from the full reports. Both end their section
// with an empty line so that sections can follow one another; the switch reports further down lose
// it at their very end.
TEST_F(ReportTexts, SectionsNameTheConnectionsAndTheCompletedOperations) {
  // The rows cover known connections, and unknown ones with and without a read error. With neither
  // value the sentence ends at "verified."; with an error its message follows after a colon,
  // redacted, so "token=abc" shows as "token=[redacted]".
  const struct {
    const char* name;
    std::optional<BackendConnections> connections;
    std::optional<BackendError> error;
    const char* expected;
  } cases[] = {
      {"one", connections_of({parakeet_slot, whisper_slot}, {whisper_slot}), std::nullopt,
       "Final connections: connected: vesk-whisper\n\n"},
      {"none", connections_of({parakeet_slot}, {}), std::nullopt,
       "Final connections: no model connected\n\n"},
      {"several", connections_of({parakeet_slot, whisper_slot}, {parakeet_slot, whisper_slot}),
       std::nullopt, "Final connections: several models: vesk-parakeet, vesk-whisper\n\n"},
      {"unread", std::nullopt, std::nullopt, "Final connections could not be verified.\n\n"},
      {"read error", std::nullopt,
       new_backend_error(BackendSurface::connections, "drupd said token=abc", ""),
       "Final connections could not be verified: drupd said token=[redacted]\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from text that is already there proves that the function appends and leaves earlier
    // sections intact.
    std::string details = "before\n";
    append_final_connections(details, c.connections, c.error);
    EXPECT_EQ(details, std::string("before\n") + c.expected);
  }

  // An empty list still writes a sentence, so a reader can tell "nothing ran" from a section that
  // was left out.
  std::string none;
  append_completed_drupd_operations(none, {});
  EXPECT_EQ(none, "No drupd operations completed.\n\n");

  std::string some;
  // The three results differ in exit status (0, -1 and absent) and in standard error (empty, only
  // whitespace, two lines). The last one has no final newline and holds the home path, to check
  // that the section still closes its line and shortens the path to "~".
  append_completed_drupd_operations(
      some, {disconnect_result(),
             PlanResult{"systemctl", {"--user", "restart", "vesk.service"}, -1, "", " \n\t"},
             PlanResult{"drup",
                        {"connect", "secret=xyz"},
                        std::nullopt,
                        "",
                        "first line\n" + home() + "/second line"}});
  // The command line is the program and its arguments joined by spaces, indented by two; what
  // belongs to it is indented by four. Spacing is part of the golden text, so a layout change in
  // the writer must be repeated here.
  EXPECT_EQ(some, "Completed drupd operations:\n"
                  "  drup disconnect vesk:backend vesk-parakeet:provider\n"
                  "    Exit status: 0\n"
                  // A blank standard error is left out, a negative code kept.
                  "  systemctl --user restart vesk.service\n"
                  "    Exit status: -1\n"
                  // No exit status: a dash; every standard error line indented.
                  "  drup connect secret=[redacted]\n"
                  "    Exit status: -\n"
                  "    Standard error:\n"
                  "    first line\n"
                  "    ~/second line\n"
                  "\n");
}

// Makes an inspection with no status and no errors, which each test then fills in as needed. The
// app name is set on the inspection's own copy of the slot, so the shared test slot stays
// unchanged. The name is fixed, whichever slot is passed.
ProviderInspection inspection_of(const ProviderSlot& slot) {
  ProviderInspection inspection;
  inspection.provider = slot;
  inspection.provider.app = "vesk-parakeet.modelctl";
  return inspection;
}

// Goes through the ways a setting change can end and checks two things for each: whether an
// inspection is handed back, and which report, if any, the user gets.
TEST_F(ReportTexts, SettingChangesReportWhatTheUserMustKnow) {
  using O = ModelSettingOutcome;
  // Here the standard error repeats the message, and the expected report prints it once, under
  // "Message:", with no "Standard error:" section.
  const ApplyError denied = ApplyError::authorization_denied(
      {FailedCommand{"pkexec", {"vesk-config", "--apply-plan", "[...]"}, 127, "Not authorized"},
       "Not authorized"});
  // The standard error is "bad x" plus a newline while the message is "bad x". The report still
  // treats them as the same text, so the trailing newline must not count in that comparison.
  const ApplyError rejected = ApplyError::rejected(
      {FailedCommand{"drup", {"run", "app", "set", "x=1"}, 2, "bad x\n"}, "bad x"});
  // Without a failed command there is no executable, argument or status line, and the details
  // shrink to the message alone.
  const ApplyError failed = ApplyError::failed({std::nullopt, "pkexec vanished"});
  ProviderInspection read = inspection_of(parakeet_slot);
  read.status = std::vector<ServiceStatus>{};

  // An absent report means there is nothing to tell: the change was confirmed, not applied, or
  // cancelled before anything ran. The closing flag marks a failure; it is false where the change
  // went through but reading it back failed or was interrupted. In the mismatch row, 600 asked and
  // 300 read gives "asked for 600, read back 300", and an absent value gives "missing".
  const struct {
    const char* name;
    O outcome;
    bool inspection;
    std::optional<SettingChangeReport> report;
  } cases[] = {
      {"confirmed", O{O::Confirmed{read}}, true, std::nullopt},
      {"not applied", O{O::NotApplied{}}, false, std::nullopt},
      {"cancelled before anything ran", O{O::ApplyFailed{ApplyError::cancelled()}}, false,
       std::nullopt},
      {"denied", O{O::ApplyFailed{denied}}, false,
       SettingChangeReport{"The system did not allow the change.",
                           "Executable: pkexec\nArguments: vesk-config --apply-plan [...]\n"
                           "Exit status: 127\nMessage: Not authorized",
                           true}},
      {"rejected", O{O::ApplyFailed{rejected}}, false,
       SettingChangeReport{"The model rejected the value.",
                           "Executable: drup\nArguments: run app set x=1\nExit status: 2\n"
                           "Message: bad x",
                           true}},
      {"failed", O{O::ApplyFailed{failed}}, false,
       SettingChangeReport{"The change could not be made.", "Message: pkexec vanished", true}},
      {"restart failed", O{O::RestartFailed{read, "The model did not restart. token=1"}}, true,
       SettingChangeReport{"The setting was saved, but the model did not start again.",
                           "The model did not restart. token=[redacted]", true}},
      {"read back failed",
       O{O::ReadBackFailed{read,
                           {new_backend_error(BackendSurface::modelctl_config, "get failed", ""),
                            new_backend_error(BackendSurface::models, "list failed", "")}}},
       true,
       SettingChangeReport{"The setting was changed, but it could not be read back.",
                           "Model settings: get failed\nAvailable models: list failed", false}},
      {"read back failed without errors", O{O::ReadBackFailed{read, {}}}, true,
       SettingChangeReport{"The setting was changed, but it could not be read back.",
                           "Persisted values could not be read.", false}},
      {"interrupted", O{O::ReadBackInterrupted{read, {}}}, true,
       SettingChangeReport{"The setting was changed, but reading it back was interrupted.", "",
                           false}},
      {"mismatched",
       O{O::Mismatched{
           read,
           {SettingMismatch{"sleep-idle-seconds", ConfigValue(std::int64_t{600}),
                            ConfigValue(std::int64_t{300})},
            SettingMismatch{"api-token", ConfigValue(std::string("password=x")), std::nullopt}}}},
       true,
       SettingChangeReport{"The model kept a different value than the one you chose.",
                           // The secret's label hides the word after it; the masked word
                           // takes its comma.
                           "sleep-idle-seconds: asked for 600, read back 300 \u00b7 api-token: "
                           "[redacted] for password=[redacted] read back missing",
                           true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingChangeFeedback feedback = build_setting_change_feedback(c.outcome);
    // Only the presence of the inspection is compared, not its contents. In the table it is
    // present exactly for the outcomes that carry one.
    EXPECT_EQ(feedback.inspection.has_value(), c.inspection);
    // Compares the optionals as a whole: two absent reports are equal, an absent and a present one
    // are not, and present ones must agree in summary, details and flag.
    EXPECT_EQ(feedback.report, c.report);
  }
}

// Covers a change that stopped part way, with three kinds of error: failed, cancelled and denied.
// The details keep a fixed order: what completed, the failure, then the state read back
// afterwards.
TEST_F(ReportTexts, APartialApplyListsWhatRanTheFailureAndTheReadBack) {
  using O = ModelSettingOutcome;
  ProviderInspection read = inspection_of(parakeet_slot);
  read.status =
      std::vector<ServiceStatus>{{"vesk-parakeet.engine", ServiceState::from_report("active")},
                                 {"vesk-parakeet.api", ServiceState::from_report("failed")}};
  // The setting was written with status 0, then the restart failed with -1. One operation
  // therefore belongs under the completed ones and the other under the failure.
  const O restart_failed{O::PartiallyApplied{
      ApplyError::failed(
          {FailedCommand{
               "drup", {"restart", "vesk-parakeet"}, -1, "Job failed.\npassword=hunter2\n"},
           "restart failed"}),
      {PlanResult{
          "drup", {"run", "vesk-parakeet.modelctl", "set", "sleep-idle-seconds=600"}, 0, "", ""}},
      read}};
  const SettingChangeFeedback feedback = build_setting_change_feedback(restart_failed);
  // A fatal check, because the lines after it dereference the report and must not run without one.
  ASSERT_TRUE(feedback.report);
  EXPECT_EQ(feedback.report->summary, "The change could not be made.");
  EXPECT_TRUE(feedback.report->failed);
  // The failed command's standard error is printed without indentation, unlike that of completed
  // operations, and the message follows after an empty line. These details end with a newline,
  // which the switch reports do not.
  EXPECT_EQ(feedback.report->details,
            "Some operations completed before the apply failed.\n"
            "\n"
            "Completed operations:\n"
            "  drup run vesk-parakeet.modelctl set sleep-idle-seconds=600\n"
            "    Exit status: 0\n"
            "\n"
            "Failure:\n"
            "Executable: drup\n"
            "Arguments: restart vesk-parakeet\n"
            "Exit status: -1\n"
            "Standard error:\n"
            "Job failed.\n"
            "password=[redacted]\n"
            "\n"
            "Message: restart failed\n"
            "\n"
            "Reconciliation read-back:\n"
            "  Model: vesk-parakeet\n"
            "  Services:\n"
            "    vesk-parakeet.engine Active\n"
            "    vesk-parakeet.api Failed\n");

  // Cancelled after the first operation, nothing completed listed, the
  // status unreadable.
  ProviderInspection unread = inspection_of(parakeet_slot);
  // The status itself stays unset, so the report says "Status: unavailable" and lists this error
  // under its surface's label, "Model status", with the secret masked.
  unread.errors[BackendSurface::status] =
      new_backend_error(BackendSurface::status, "status timed out secret=s", "");
  // A cancellation inside a partial apply is reported even though the list of completed operations
  // is empty. The same error as a plain failed apply gives no report in the table above.
  const SettingChangeFeedback cancelled =
      build_setting_change_feedback(O{O::PartiallyApplied{ApplyError::cancelled(), {}, unread}});
  ASSERT_TRUE(cancelled.report);
  EXPECT_EQ(cancelled.report->summary, "The change was interrupted after it started.");
  EXPECT_EQ(cancelled.report->details, "Some operations completed before the apply failed.\n"
                                       "\n"
                                       "No privileged operations completed.\n"
                                       "\n"
                                       "Failure:\n"
                                       "Message: privileged configuration was cancelled\n"
                                       "\n"
                                       "Reconciliation read-back:\n"
                                       "  Model: vesk-parakeet\n"
                                       "  Status: unavailable\n"
                                       "  Post-failure surface errors:\n"
                                       "    Model status: status timed out secret=[redacted]\n");

  ProviderInspection idle = inspection_of(parakeet_slot);
  // An empty list is not the same as an unset status: the services were read and there were none,
  // which prints "Services: none" instead of "Status: unavailable".
  idle.status = std::vector<ServiceStatus>{};
  const SettingChangeFeedback denied = build_setting_change_feedback(
      O{O::PartiallyApplied{ApplyError::authorization_denied({std::nullopt, "no"}), {}, idle}});
  ASSERT_TRUE(denied.report);
  EXPECT_EQ(denied.report->summary, "The system did not allow the change.");
  // Only this line matters here, since the full layout is pinned down by the two reports above.
  EXPECT_NE(denied.report->details.find("  Services: none\n"), std::string::npos);
}

// Checks the short log explanation and the full user report side by side, because both are derived
// from the same outcome and must agree on whether there is anything to say.
TEST_F(ReportTexts, EveryFailedSwitchIsLoggedAndReported) {
  using O = BackendSwitchOutcome;
  const BackendConnections parakeet_active =
      connections_of({parakeet_slot, whisper_slot}, {parakeet_slot});
  const BackendConnections none_active = connections_of({parakeet_slot, whisper_slot}, {});
  // The command has no exit status, which the report shows as "Exit status: -". The standard error
  // equals the message and is printed once.
  const ApplyError refused = ApplyError::authorization_denied(
      {FailedCommand{"drup",
                     {"connect", "vesk:backend", "vesk-whisper:provider"},
                     std::nullopt,
                     "access denied"},
       "access denied"});
  // Used where reconnecting the previous model fails as well. The log then joins both errors with
  // a semicolon, and the report adds the second one after the first under its own line.
  const ApplyError connect_failed = ApplyError::failed({failed_connect(), "connect failed"});

  // Log and report are both absent for a finished, unneeded or cancelled switch. A cancelled
  // switch whose reconnect failed arrives as `Failed` and is reported, since no model is connected
  // any more. When the read-back fails, the heading says "could not be confirmed" because the
  // change itself did run.
  const struct {
    const char* name;
    O outcome;
    std::optional<std::string> log;
    std::optional<FailureReport> report;
  } cases[] = {
      {"switched", O{O::Switched{{disconnect_result()}, parakeet_active}}, std::nullopt,
       std::nullopt},
      {"unchanged", O{O::Unchanged{parakeet_active}}, std::nullopt, std::nullopt},
      {"cancelled", O{O::Cancelled{{}, parakeet_active}}, std::nullopt, std::nullopt},
      {"mismatched", O{O::Mismatched{{disconnect_result()}, none_active}},
       "the connections do not match it",
       FailureReport{"Changing to Whisper failed",
                     "The change ran, but the connections do not match it.",
                     "Final connections: no model connected\n"
                     "\n"
                     "Completed drupd operations:\n"
                     "  drup disconnect vesk:backend vesk-parakeet:provider\n"
                     "    Exit status: 0"}},
      {"changed before start", O{O::ChangedBeforeStart{none_active}},
       "the connections changed first",
       FailureReport{"Changing to Whisper failed",
                     "The connections changed before the change could start. Try again.",
                     "Final connections: no model connected"}},
      {"drupd busy", O{O::DrupdBusy{"Install \"vesk-whisper\" drup token=t", parakeet_active}},
       // The redaction takes the whole word, the closing quote with it.
       "drupd is still busy with \"Install \"vesk-whisper\" drup token=[redacted]",
       FailureReport{"Changing to Whisper failed",
                     "The system is still installing or updating this model or Vesk. Try again "
                     "once it is done.",
                     "Final connections: connected: vesk-parakeet\n"
                     "\n"
                     "drupd is still working on:\n"
                     "Install \"vesk-whisper\" drup token=[redacted]"}},
      {"refused", O{O::Failed{refused, {}, parakeet_active, std::nullopt}},
       "authorization denied: access denied",
       FailureReport{"Changing to Whisper failed", "The change could not be made.",
                     "Final connections: connected: vesk-parakeet\n"
                     "\n"
                     "No drupd operations completed.\n"
                     "\n"
                     "Error:\n"
                     "Executable: drup\n"
                     "Arguments: connect vesk:backend vesk-whisper:provider\n"
                     "Exit status: -\n"
                     "Message: access denied"}},
      {"failed, reconnect failed too",
       O{O::Failed{
           connect_failed,
           {disconnect_result()},
           vesk::unexpected(new_backend_error(BackendSurface::connections, "drupd went away", "")),
           ApplyError::failed({std::nullopt, "reconnect refused"})}},
       "privileged configuration failed: connect failed; reconnecting the previous model "
       "failed: privileged configuration failed: reconnect refused",
       FailureReport{"Changing to Whisper failed",
                     "The change could not be made, and no model is connected now. Choose one "
                     "again.",
                     "Final connections could not be verified: drupd went away\n"
                     "\n"
                     "Completed drupd operations:\n"
                     "  drup disconnect vesk:backend vesk-parakeet:provider\n"
                     "    Exit status: 0\n"
                     "\n"
                     "Error:\n"
                     "Executable: drup\n"
                     "Arguments: connect vesk:backend vesk-whisper:provider\n"
                     "Exit status: 1\n"
                     "Standard error:\n"
                     "error: access denied\n"
                     "password=[redacted] was refused\n"
                     "\n"
                     "Message: connect failed\n"
                     "Reconnecting the model in use before also failed:\n"
                     "Message: reconnect refused"}},
      {"cancelled, reconnect failed",
       O{O::Failed{
           ApplyError::cancelled(), {}, none_active, ApplyError::rejected({std::nullopt, "nope"})}},
       "privileged configuration was cancelled; reconnecting the previous model failed: the "
       "model rejected the requested values: nope",
       FailureReport{"Changing to Whisper failed",
                     "The change could not be made, and no model is connected now. Choose one "
                     "again.",
                     "Final connections: no model connected\n"
                     "\n"
                     "No drupd operations completed.\n"
                     "\n"
                     "Error:\n"
                     "Message: privileged configuration was cancelled\n"
                     "Reconnecting the model in use before also failed:\n"
                     "Message: nope"}},
      {"read back failed",
       O{O::ReadBackFailed{
           {disconnect_result()},
           new_backend_error(BackendSurface::connections, "read " + home() + "/x failed", "")}},
       "read ~/x failed",
       FailureReport{"Changing to Whisper could not be confirmed",
                     "The change ran, but the connections could not be read back.",
                     "Completed drupd operations:\n"
                     "  drup disconnect vesk:backend vesk-parakeet:provider\n"
                     "    Exit status: 0\n"
                     "\n"
                     "Discovery error:\n"
                     "read ~/x failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(switch_failure_explanation(c.outcome), c.log);
    // The slot passed here is the model being switched to. It supplies "Whisper" in the headings,
    // while the sections in the details use the package name "vesk-whisper".
    const std::optional<FailureReport> report = switch_failure_report(whisper_slot, c.outcome);
    // Fatal, so that the branch below may dereference both reports once one is known to exist. A
    // mismatch ends the whole test, and later rows are not run.
    ASSERT_EQ(report.has_value(), c.report.has_value());
    if (report) {
      EXPECT_EQ(report->heading, c.report->heading);
      EXPECT_EQ(report->summary, c.report->summary);
      // The section writers leave an empty line at the end, yet the expected details stop right
      // after the last text, for example at "Exit status: 0". The trailing newlines must be gone
      // by this point.
      EXPECT_EQ(report->details, c.report->details);
    }
  }
  // The heading names the target's display name, also for unknown packages.
  const auto other =
      switch_failure_report(slot_of("acme-fast_asr"), O{O::ChangedBeforeStart{none_active}});
  // The name is derived from the package name: hyphen and underscore both become spaces and each
  // word gets a capital, so "acme-fast_asr" reads "Acme Fast Asr".
  ASSERT_TRUE(other);
  EXPECT_EQ(other->heading, "Changing to Acme Fast Asr failed");
}

} // namespace
} // namespace vesk
