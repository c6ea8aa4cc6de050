// Feedback of setting changes, the shared report sections and the switch reports.
#include "model_views/failure_reports.hpp"

#include "plans/model_family.hpp"
#include "backends/modelctl_outputs.hpp"
#include "failures/apply_error.hpp"
#include "failures/redaction.hpp"
#include "platform-core/text.hpp"

#include <glib/gi18n-lib.h>

#include <utility>
#include <variant>

namespace vesk {
namespace {

// Turns the outcome of a setting change or a model switch into text for the user, and for a switch
// also into a log line. Each outcome is a variant visited through `Overloaded`, which merges one
// lambda per alternative into a single visitor, so an alternative without a matching lambda does
// not compile. The cases that need details build them by appending sections to one string, and
// both kinds of change print their finished operations through the same helper. The section
// helpers end their text with line breaks, which the switch report trims at its end. The functions
// keep no state between calls.
template <class... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };

// One completed operation: the command line, its exit status and, when it
// wrote any, its standard error indented under it.
void append_completed_operation(std::string& out, const PlanResult& result) {
  out += "  ";
  out += redact_report_text(result.executable);
  // The argument list is redacted in one call, not argument by argument. The results are joined
  // with plain spaces and no quoting, so an argument that contains a space can't be told from two.
  for (const std::string& argument : redact_report_arguments(result.arguments)) {
    out += ' ';
    out += argument;
  }
  out += "\n    ";
  out += _("Exit status:");
  out += ' ';
  // An operation without an exit status prints "-", which keeps it apart from a real status of 0.
  out += result.exit_status ? std::to_string(*result.exit_status) : std::string("-");
  out += '\n';
  // Trimming only decides whether the section appears: standard error of nothing but white space
  // is left out, while other text is printed untrimmed.
  if (!trim_white_space(result.stderr).empty()) {
    out += "    ";
    out += _("Standard error:");
    out += "\n    ";
    // The first line gets its indent from the literal above, the following ones from
    // `indent_continuation_lines`, so output of several lines stays under its heading.
    out += indent_continuation_lines(redact_report_text(result.stderr));
    out += '\n';
  }
}

// Writes three parts in order: the operations that completed, the error that stopped the rest, and
// the provider's state as read back afterwards. It only reads `partial`, so the caller can still
// move the inspection out once this returns.
std::string partial_apply_details(const ModelSettingOutcome::PartiallyApplied& partial) {
  std::string out = _("Some operations completed before the apply failed.");
  out += "\n\n";
  if (partial.completed.empty()) {
    out += _("No privileged operations completed.");
    out += '\n';
  } else {
    out += _("Completed operations:");
    out += '\n';
    for (const PlanResult& result : partial.completed)
      append_completed_operation(out, result);
  }
  out += '\n';
  out += _("Failure:");
  out += '\n';
  out += apply_error_details(partial.error);
  out += "\n\n";

  const ProviderInspection& inspection = partial.inspection;
  out += _("Reconciliation read-back:");
  out += '\n';
  out += "  ";
  out += _("Model:");
  out += ' ';
  out += redact_report_text(inspection.provider.package);
  out += '\n';
  // A missing status and an empty one mean different things: the first says the services could not
  // be told, the second that the provider has none.
  if (!inspection.status) {
    out += "  ";
    out += _("Status: unavailable");
    out += '\n';
  } else if (inspection.status->empty()) {
    out += "  ";
    out += _("Services: none");
    out += '\n';
  } else {
    out += "  ";
    out += _("Services:");
    out += '\n';
    for (const ServiceStatus& service : *inspection.status) {
      out += "    ";
      out += redact_report_text(service.name);
      out += ' ';
      out += redact_report_text(service_state_label(service.state));
      out += '\n';
    }
  }
  // These are the errors of the read-back, not of the apply, which has its own section above. The
  // heading is left out when there are none.
  if (!inspection.errors.empty()) {
    out += "  ";
    out += _("Post-failure surface errors:");
    out += '\n';
    for (const auto& [surface, error] : inspection.errors) {
      out += "    ";
      out += backend_surface_label(surface);
      out += ": ";
      out += redact_report_text(error.message);
      out += '\n';
    }
  }
  return out;
}

std::string read_back_failure_lines(const std::vector<BackendError>& errors) {
  // The report would have empty details without this fallback line.
  if (errors.empty())
    return _("Persisted values could not be read.");
  std::string out;
  for (const BackendError& error : errors) {
    // The separator goes before each line but the first, so the text has no line break at its end:
    // two errors give two lines with one break between them.
    if (!out.empty())
      out += '\n';
    out += format_redacted_failure_line(error);
  }
  return out;
}

std::string mismatch_lines(const std::vector<SettingMismatch>& mismatches) {
  std::string out;
  for (const SettingMismatch& mismatch : mismatches) {
    // Mismatches share one line: two of them read "first · second", and a single one has no
    // separator.
    if (!out.empty())
      out += " \u00b7 ";
    out += format_setting_mismatch(mismatch);
  }
  // Redaction runs once over the joined line, so it covers whatever text the mismatches bring in.
  return redact_report_text(out);
}

SettingChangeReport report(std::string summary, std::string details, bool failed) {
  return SettingChangeReport{std::move(summary), std::move(details), failed};
}

} // namespace

SettingChangeFeedback build_setting_change_feedback(ModelSettingOutcome outcome) {
  using O = ModelSettingOutcome;
  // `outcome` is the function's own copy and is visited as non-const, which lets the lambdas move
  // the inspections out of it. Each lambda must return SettingChangeFeedback, since std::visit
  // needs one common result type.
  return std::visit(
      Overloaded{
          [](O::Confirmed& confirmed) {
            // The inspection goes back without a report: the controller gets the new values and
            // the user is told nothing.
            return SettingChangeFeedback{std::move(confirmed.inspection), std::nullopt};
          },
          [](O::NotApplied&) { return SettingChangeFeedback{}; },
          [](O::ApplyFailed& failed) {
            // Nothing ran: as for a change that never started.
            if (failed.error.kind() == ApplyError::Kind::Cancelled)
              return SettingChangeFeedback{};
            // No inspection is handed back here, unlike in the partly applied case below, where
            // some operations did run.
            return SettingChangeFeedback{std::nullopt,
                                         report(ApplyError::summary(failed.error.kind()),
                                                apply_error_details(failed.error), true)};
          },
          [](O::PartiallyApplied& partial) {
            // The report must be built before the next statement: `partial_apply_details` reads
            // the inspection that is moved out there.
            SettingChangeReport r = report(ApplyError::summary(partial.error.kind()),
                                           partial_apply_details(partial), true);
            return SettingChangeFeedback{std::move(partial.inspection), std::move(r)};
          },
          [](O::RestartFailed& restart) {
            return SettingChangeFeedback{
                std::move(restart.inspection),
                report(_("The setting was saved, but the model did not start again."),
                       redact_report_text(restart.problem), true)};
          },
          [](O::ReadBackFailed& read_back) {
            // `failed` is false here and for an interrupted read-back: the change was made and
            // only its confirmation is missing, so the caller picks the "could not be confirmed"
            // heading.
            return SettingChangeFeedback{
                std::move(read_back.inspection),
                report(_("The setting was changed, but it could not be read back."),
                       read_back_failure_lines(read_back.errors), false)};
          },
          [](O::ReadBackInterrupted& interrupted) {
            return SettingChangeFeedback{
                std::move(interrupted.inspection),
                report(_("The setting was changed, but reading it back was interrupted."), "",
                       false)};
          },
          [](O::Mismatched& mismatched) {
            // Counts as failed although the read-back worked, because the value read is not the
            // one chosen.
            return SettingChangeFeedback{
                std::move(mismatched.inspection),
                report(_("The model kept a different value than the one you chose."),
                       mismatch_lines(mismatched.mismatches), true)};
          },
      },
      outcome.value);
}

void append_final_connections(std::string& details,
                              const std::optional<BackendConnections>& connections,
                              const std::optional<BackendError>& error) {
  // Connections win over an error when both are given; the error is used only without them. With
  // neither, the last branch says that nothing could be verified and gives no reason.
  if (connections) {
    details += _("Final connections:");
    details += ' ';
    std::visit(Overloaded{
                   [&](const ActiveConnection::None&) { details += _("no model connected"); },
                   [&](const ActiveConnection::One& one) {
                     details += _("connected:");
                     details += ' ';
                     details += redact_report_text(one.slot.package);
                   },
                   [&](const ActiveConnection::Several& several) {
                     details += _("several models:");
                     details += ' ';
                     // `first` keeps the comma out of the start of the list: packages a and b give
                     // "several models: a, b".
                     bool first = true;
                     for (const ProviderSlot& slot : several.slots) {
                       if (!first)
                         details += ", ";
                       first = false;
                       details += redact_report_text(slot.package);
                     }
                   },
               },
               active_connection(*connections).value);
    details += '\n';
  } else if (error) {
    details += _("Final connections could not be verified:");
    details += ' ';
    details += redact_report_text(error->message);
    details += '\n';
  } else {
    details += _("Final connections could not be verified.");
    details += '\n';
  }
  // Each branch has already ended its own line, so this second break makes the blank line that
  // separates the next section.
  details += '\n';
}

void append_completed_drupd_operations(std::string& details,
                                       const std::vector<PlanResult>& operations) {
  // An empty list is stated in words, so the reader can tell that nothing ran from a section that
  // was left out.
  if (operations.empty()) {
    details += _("No drupd operations completed.");
    details += '\n';
  } else {
    details += _("Completed drupd operations:");
    details += '\n';
    for (const PlanResult& result : operations)
      append_completed_operation(details, result);
  }
  details += '\n';
}

std::optional<std::string> switch_failure_explanation(const BackendSwitchOutcome& outcome) {
  using O = BackendSwitchOutcome;
  // The lambdas name their return type because std::visit needs the same one from each, and a bare
  // std::nullopt and a string would differ. The texts are left unredacted inside the visit; that
  // happens once, at the end.
  std::optional<std::string> text = std::visit(
      Overloaded{
          [](const O::Switched&) -> std::optional<std::string> { return std::nullopt; },
          [](const O::Unchanged&) -> std::optional<std::string> { return std::nullopt; },
          [](const O::Cancelled&) -> std::optional<std::string> { return std::nullopt; },
          [](const O::Mismatched&) -> std::optional<std::string> {
            return "the connections do not match it";
          },
          [](const O::ChangedBeforeStart&) -> std::optional<std::string> {
            return "the connections changed first";
          },
          [](const O::DrupdBusy& busy) -> std::optional<std::string> {
            return "drupd is still busy with \"" + busy.summary + "\"";
          },
          [](const O::Failed& failed) -> std::optional<std::string> {
            // When reconnecting failed as well, both messages share one line: errors X and Y give
            // "X; reconnecting the previous model failed: Y".
            if (!failed.reconnect_error)
              return failed.error.message();
            return failed.error.message() +
                   "; reconnecting the previous model failed: " + failed.reconnect_error->message();
          },
          [](const O::ReadBackFailed& read_back) -> std::optional<std::string> {
            return read_back.error.message;
          },
      },
      outcome.value);
  // No text means that there is nothing to log. Any other text passes through the redaction here,
  // so a new case needs no call of its own.
  if (!text)
    return std::nullopt;
  return redact_report_text(*text);
}

std::optional<FailureReport> switch_failure_report(const ProviderSlot& target,
                                                   const BackendSwitchOutcome& outcome) {
  using O = BackendSwitchOutcome;
  const std::string model = model_family_display(target.package).name;
  // A lambda, so the heading is put together only in the cases that report a failure. The
  // confirmation case further down builds a different heading from the same `model`.
  const auto failed_heading = [&] {
    return replace_placeholder(_("Changing to {model} failed"), "{model}", model);
  };
  std::optional<FailureReport> report = std::visit(
      Overloaded{
          [](const O::Switched&) -> std::optional<FailureReport> { return std::nullopt; },
          [](const O::Unchanged&) -> std::optional<FailureReport> { return std::nullopt; },
          [](const O::Cancelled&) -> std::optional<FailureReport> { return std::nullopt; },
          [&](const O::Mismatched& mismatched) -> std::optional<FailureReport> {
            std::string details;
            // The connections were read in this case, so no error is passed. They come first in
            // the details, followed by what drupd completed.
            append_final_connections(details, mismatched.connections, std::nullopt);
            append_completed_drupd_operations(details, mismatched.completed);
            return FailureReport{failed_heading(),
                                 _("The change ran, but the connections do not match it."),
                                 std::move(details)};
          },
          [&](const O::ChangedBeforeStart& changed) -> std::optional<FailureReport> {
            std::string details;
            append_final_connections(details, changed.connections, std::nullopt);
            return FailureReport{
                failed_heading(),
                _("The connections changed before the change could start. Try again."),
                std::move(details)};
          },
          [&](const O::DrupdBusy& busy) -> std::optional<FailureReport> {
            std::string details;
            append_final_connections(details, busy.connections, std::nullopt);
            details += _("drupd is still working on:");
            details += '\n';
            details += redact_report_text(busy.summary);
            return FailureReport{failed_heading(),
                                 _("The system is still installing or updating this model or "
                                   "Vesk. Try again once it is done."),
                                 std::move(details)};
          },
          [&](const O::Failed& failed) -> std::optional<FailureReport> {
            std::string details;
            // `failed.connections` holds either the connections or the error of reading them, and
            // just that one is passed on. Its error may be taken only in the else branch, where
            // there is no value.
            if (failed.connections)
              append_final_connections(details, *failed.connections, std::nullopt);
            else
              append_final_connections(details, std::nullopt, failed.connections.error());
            append_completed_drupd_operations(details, failed.completed);
            details += _("Error:");
            details += '\n';
            details += apply_error_details(failed.error);
            // Appended after the error of the switch itself, so the details keep the order of
            // events: first the change failed, then the way back.
            if (failed.reconnect_error) {
              details += '\n';
              details += _("Reconnecting the model in use before also failed:");
              details += '\n';
              details += apply_error_details(*failed.reconnect_error);
            }
            // The summary depends on the reconnect alone: if that failed too, the user is left
            // without a model and is asked to choose again.
            std::string summary =
                failed.reconnect_error
                    ? _("The change could not be made, and no model is connected now. Choose one "
                        "again.")
                    : _("The change could not be made.");
            return FailureReport{failed_heading(), std::move(summary), std::move(details)};
          },
          [&](const O::ReadBackFailed& read_back) -> std::optional<FailureReport> {
            std::string details;
            // There is no connections section here, since reading them is what failed; the
            // discovery error stands in its place.
            append_completed_drupd_operations(details, read_back.completed);
            details += _("Discovery error:");
            details += '\n';
            details += redact_report_text(read_back.error.message);
            return FailureReport{
                replace_placeholder(_("Changing to {model} could not be confirmed"), "{model}",
                                    model),
                _("The change ran, but the connections could not be read back."),
                std::move(details)};
          },
      },
      outcome.value);
  // Details that end with a section helper carry its blank line: for ChangedBeforeStart they are
  // the connections line and two line breaks, and both breaks go here. The trimmed text is copied
  // into a new string before it replaces the old one.
  if (report)
    report->details = std::string(trim_white_space_end(report->details));
  return report;
}

} // namespace vesk
