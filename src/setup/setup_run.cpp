// The set-up run over the backend and configurator ports.
#include "setup/setup_run.hpp"

#include "backends/backend_connections.hpp"
#include "backends/backend_switch.hpp"
#include "backends/language_texts.hpp"
#include "backends/backend_switch_plan.hpp"
#include "platform-core/glib_ptr.hpp"

#include <glib/gi18n-lib.h>

#include <type_traits>
#include <variant>
#include <vector>

namespace vesk {
namespace {

// GLib's decimal size format, as the daemon's change reports are read.
std::string glib_size(std::uint64_t bytes) {
  // GCharPtr owns the string g_format_size allocates, and the caller gets a std::string of its
  // own. Units step by 1000, so 734000000 bytes read as 734.0 MB.
  GCharPtr text(g_format_size(bytes));
  return text.str();
}

} // namespace

std::string setup_stage_text(const SetupStage& stage) {
  switch (stage.kind) {
  case SetupStage::Kind::Checking:
    return _("Checking the installation");
  case SetupStage::Kind::WaitingForChanges:
    // Only a progress counted in bytes has something to show. A label falls through to the general
    // waiting line, and its text appears in the log alone.
    if (std::holds_alternative<InstallBytes>(stage.progress))
      return format_install_progress(stage.progress);
    return _("Waiting for other software changes to finish");
  case SetupStage::Kind::ConnectingModel:
    return _("Setting up speech-to-text model");
  case SetupStage::Kind::StartingDictation:
    return _("Starting dictation");
  }
  // Reached only by a kind outside the enum. The switch has no default, so the compiler can warn
  // when a new kind is not handled.
  return {};
}

std::string setup_stage_log_text(const SetupStage& stage) {
  switch (stage.kind) {
  case SetupStage::Kind::Checking:
    return "checking the connections and drupd";
  case SetupStage::Kind::WaitingForChanges:
    // The log gets the total but not the bytes done, so repeated polls of one download give the
    // same line while the status line counts up.
    if (const auto* bytes = std::get_if<InstallBytes>(&stage.progress))
      return "waiting for drupd to download " + bytes->name + " (" + glib_size(bytes->total) + ")";
    // std::get throws on a progress that is not a label, so a further kind of progress needs its
    // own branch above.
    return "waiting for drupd: " + std::get<InstallLabel>(stage.progress).text;
  case SetupStage::Kind::ConnectingModel:
    return "connecting vesk:backend to " + stage.package;
  case SetupStage::Kind::StartingDictation:
    return "restarting " + std::string(daemon_user_service);
  }
  return {};
}

std::string setup_error_text(const SetupError& error) {
  switch (error.kind) {
  case SetupError::Kind::Apply:
    return error.apply ? error.apply->message() : std::string();
  case SetupError::Kind::Cancelled:
    return "The change was cancelled.";
  case SetupError::Kind::Message:
    return error.text;
  case SetupError::Kind::StillBusy:
    return "drupd is still busy with \"" + error.text + "\"";
  }
  return {};
}

namespace {

using RunResult = vesk::expected<SetupRunSuccess, SetupError>;

const char* const model_changed = "The model changed while it was being switched on. Try again.";

// The switch with a token of its own: cancelling the run (the wizard
// closed) must not stop it between a disconnect and its connect, and its
// last step restarts the daemon.
Task<BackendSwitchOutcome> switch_model(const SetupRunInputs& inputs, BackendSwitchPlan plan) {
  // Not a coroutine: it reads `inputs` before it returns the task, so the reference need not
  // outlive the call. As a coroutine it would keep only the reference across its suspensions.
  return run_backend_switch(inputs.configurator, inputs.backend, std::move(plan),
                            CancellationToken());
}

// Folds the outcomes of a switch into the run's result. The choice of success matters to
// run_setup: Restarted makes it wait for the daemon, NothingToRestart does not.
RunResult switch_result(const BackendSwitchOutcome& outcome) {
  return std::visit(
      [](const auto& value) -> RunResult {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, BackendSwitchOutcome::Switched>) {
          // The switch has restarted the daemon itself, so run_setup asks for no second restart on
          // this path.
          return SetupRunSuccess::Restarted;
        } else if constexpr (std::is_same_v<T, BackendSwitchOutcome::Unchanged>) {
          return SetupRunSuccess::NothingToRestart;
        } else if constexpr (std::is_same_v<T, BackendSwitchOutcome::Mismatched> ||
                             std::is_same_v<T, BackendSwitchOutcome::ChangedBeforeStart>) {
          return vesk::unexpected(SetupError::message(model_changed));
        } else if constexpr (std::is_same_v<T, BackendSwitchOutcome::DrupdBusy>) {
          return vesk::unexpected(SetupError::still_busy(value.summary));
        } else if constexpr (std::is_same_v<T, BackendSwitchOutcome::ReadBackFailed>) {
          return vesk::unexpected(SetupError::message(value.error.message));
        } else if constexpr (std::is_same_v<T, BackendSwitchOutcome::Failed>) {
          // A cancelled switch whose reconnect failed is still a cancel.
          if (value.error.kind() == ApplyError::Kind::Cancelled)
            return vesk::unexpected(SetupError::cancelled());
          return vesk::unexpected(SetupError::from_apply(value.error));
        } else {
          // A new outcome without a branch of its own fails to compile here instead of passing as
          // a cancel.
          static_assert(std::is_same_v<T, BackendSwitchOutcome::Cancelled>);
          return vesk::unexpected(SetupError::cancelled());
        }
      },
      outcome.value);
}

void report(const SetupRunInputs& inputs, SetupStage stage) {
  if (inputs.report_stage)
    inputs.report_stage(stage);
}

// Waits for a new owner of the daemon's name: one other than the owner
// before the run, or any when there was none.
Task<void> wait_for_daemon(SetupRunInputs inputs) {
  // Adds up the pauses, not the time that passed. With the defaults of 10000 and 100 ms the owner
  // is read up to 101 times, with 100 pauses between.
  std::chrono::milliseconds waited{0};
  for (;;) {
    // Without a reader the default reading is Stop, which ends the wait at once.
    const DaemonOwnerReading reading =
        inputs.read_owner ? inputs.read_owner() : DaemonOwnerReading{};
    switch (reading.kind) {
    case DaemonOwnerReading::Kind::Stop:
    case DaemonOwnerReading::Kind::NoProxy:
      co_return;
    case DaemonOwnerReading::Kind::Owner:
      // The old daemon may still hold the name just after the restart. If the owner before was
      // :1.40, reading :1.40 keeps waiting and :1.52 ends the wait.
      if (!inputs.owner_before || *inputs.owner_before != reading.owner)
        co_return;
      break;
    case DaemonOwnerReading::Kind::Unowned:
      break;
    }
    // Running out of time is no failure: the run still ends as Restarted, and only the log tells.
    if (waited >= inputs.daemon_wait) {
      if (inputs.log)
        inputs.log("setup: the daemon did not claim its name in time");
      co_return;
    }
    // This pause takes no token. A wizard closed meanwhile is noticed at the next reading, which
    // then says Stop.
    co_await inputs.timer->sleep(inputs.daemon_poll);
    waited += inputs.daemon_poll;
  }
}

Task<vesk::expected<BackendConnections, SetupError>>
read_connections(std::shared_ptr<BackendPort> backend) {
  // The fresh token means that closing the wizard does not cancel this read.
  vesk::expected<BackendConnections, BackendError> read =
      co_await backend->refresh_backend_connections(CancellationToken());
  if (!read)
    co_return vesk::unexpected(SetupError::message(read.error().message));
  co_return std::move(*read);
}

// The first change in progress that concerns one of `names`, none when no
// change does; an error when the changes cannot be read or the run ends.
Task<vesk::expected<std::optional<ChangeInProgress>, SetupError>>
find_blocking_change(std::shared_ptr<SystemConfiguratorPort> configurator, CancellationToken token,
                     std::vector<std::string> names) {
  if (token.is_cancelled())
    co_return vesk::unexpected(SetupError::cancelled());
  vesk::expected<std::vector<ChangeInProgress>, std::string> changes =
      co_await configurator->changes_in_progress(token);
  // Checked before the error, so a read that failed because of the cancel ends as Cancelled and
  // not as a message.
  if (token.is_cancelled())
    co_return vesk::unexpected(SetupError::cancelled());
  if (!changes)
    co_return vesk::unexpected(SetupError::message(changes.error()));
  for (ChangeInProgress& change : *changes)
    if (change_touches_packages(change, names))
      co_return std::optional<ChangeInProgress>(std::move(change));
  // Success with an empty optional: nothing blocks. Callers must test both levels, first the
  // expected, then the optional.
  co_return std::optional<ChangeInProgress>();
}

} // namespace

Task<RunResult> run_setup(SetupRunInputs inputs) {
  // g_error ends the process; the pauses below use the timer unchecked.
  if (!inputs.timer)
    g_error("a set-up run needs a timer");
  report(inputs, SetupStage::checking());
  vesk::expected<BackendConnections, SetupError> connections =
      co_await read_connections(inputs.backend);
  if (!connections)
    co_return vesk::unexpected(std::move(connections.error()));

  // The app's own package is watched along with the providers', since a change to either could
  // disturb the switch or restart.
  std::vector<std::string> watched{"vesk"};
  for (const ProviderSlot& slot : connections->providers)
    watched.push_back(slot.package);

  // With the defaults of 2000 and 900000 ms, a change still there at the 451st read, after 450
  // pauses, ends the run as StillBusy.
  std::chrono::milliseconds waited{0};
  for (;;) {
    auto blocking = co_await find_blocking_change(inputs.configurator, inputs.token, watched);
    if (!blocking)
      co_return vesk::unexpected(std::move(blocking.error()));
    if (!*blocking)
      break;
    // The limit counts polls, not the clock.
    if (waited >= inputs.change_wait_limit)
      co_return vesk::unexpected(SetupError::still_busy((*blocking)->summary));
    report(inputs, SetupStage::waiting_for_changes(read_change_progress(**blocking)));
    // A cancel only cuts the pause short; the next find_blocking_change turns it into the
    // Cancelled error.
    co_await inputs.timer->sleep_unless_cancelled(inputs.poll_interval, inputs.token);
    waited += inputs.poll_interval;
  }
  // After a pause the first reading may be stale, as the awaited change may have altered the
  // providers or connections.
  if (waited.count() > 0) {
    report(inputs, SetupStage::checking());
    connections = co_await read_connections(inputs.backend);
    if (!connections)
      co_return vesk::unexpected(std::move(connections.error()));
  }

  RunResult result = SetupRunSuccess::Restarted;
  const ActiveConnection active = active_connection(*connections);
  // One connected model is kept even when it is not `target_package`; the target counts only when
  // none or several are connected.
  if (std::holds_alternative<ActiveConnection::One>(active.value)) {
    report(inputs, SetupStage::starting_dictation());
    vesk::expected<void, ApplyError> restarted =
        co_await inputs.configurator->restart_dictation_service(CancellationToken());
    if (!restarted)
      co_return vesk::unexpected(restarted.error().kind() == ApplyError::Kind::Cancelled
                                     ? SetupError::cancelled()
                                     : SetupError::from_apply(restarted.error()));
  } else {
    // Points into `connections`, which must stay unchanged until the stage report below has read
    // the package name. The plan therefore gets a clone.
    const ProviderSlot* target = nullptr;
    for (const ProviderSlot& slot : connections->providers)
      if (inputs.target_package && slot.package == *inputs.target_package) {
        target = &slot;
        break;
      }
    // The languages may be unknown, or their package not among the providers: the first provider
    // stands in.
    if (!target && !connections->providers.empty())
      target = &connections->providers.front();
    if (!target)
      co_return vesk::unexpected(SetupError::message("No model is connected."));
    vesk::expected<BackendSwitchPlan, NotOffered> plan =
        plan_backend_switch(clone_backend_connections(*connections), *target);
    if (!plan)
      co_return vesk::unexpected(SetupError::message("The model is not available to switch to."));
    report(inputs, SetupStage::connecting_model(target->package));
    BackendSwitchOutcome outcome = co_await switch_model(inputs, std::move(*plan));
    result = switch_result(outcome);
    if (!result)
      co_return result;
  }

  // Failures have returned by now, so `result` holds a value. After NothingToRestart the owner
  // would stay the same and the wait would run to its limit.
  if (*result == SetupRunSuccess::Restarted)
    co_await wait_for_daemon(inputs);
  co_return result;
}

} // namespace vesk
