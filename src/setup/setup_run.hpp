// The set-up run: wait until no other software change touches the dictation
// packages, make sure exactly the right model is connected, restart the
// daemon and wait until it is back on the bus. The wizard starts it, shows
// its stages and reports how it ended; the run itself knows no widgets.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "async/timer.hpp"
#include "backends/backend_port.hpp"
#include "drupd/drup_changes.hpp"
#include "failures/apply_error.hpp"
#include "backends/system_configurator_port.hpp"
#include "platform-core/expected.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// What the run is doing: the components step shows it, the log records it.
struct SetupStage {
  enum class Kind { Checking, WaitingForChanges, ConnectingModel, StartingDictation };
  Kind kind = Kind::Checking;
  InstallProgress progress = InstallLabel{}; // WaitingForChanges: the other change's
  std::string package;                       // ConnectingModel: the target provider

  static SetupStage checking() { return {Kind::Checking, InstallLabel{}, {}}; }
  static SetupStage waiting_for_changes(InstallProgress progress) {
    return {Kind::WaitingForChanges, std::move(progress), {}};
  }
  static SetupStage connecting_model(std::string package) {
    return {Kind::ConnectingModel, InstallLabel{}, std::move(package)};
  }
  static SetupStage starting_dictation() { return {Kind::StartingDictation, InstallLabel{}, {}}; }
  bool operator==(const SetupStage&) const = default;
};

// The status line's text of a stage, translated ("Checking the
// installation"; a download as "Downloading {name}: {done} of {total}").
std::string setup_stage_text(const SetupStage& stage);
// The log's text of a stage, untranslated ("checking the connections and
// drupd", "waiting for drupd to download vesk (734.0 MB)").
std::string setup_stage_log_text(const SetupStage& stage);

// Why a run failed.
struct SetupError {
  enum class Kind { Apply, Cancelled, Message, StillBusy };
  Kind kind = Kind::Message;
  std::optional<ApplyError> apply; // Apply only
  std::string text;                // Message: the message; StillBusy: the change's summary

  static SetupError from_apply(ApplyError error) { return {Kind::Apply, std::move(error), {}}; }
  static SetupError cancelled() { return {Kind::Cancelled, std::nullopt, {}}; }
  static SetupError message(std::string text) {
    return {Kind::Message, std::nullopt, std::move(text)};
  }
  static SetupError still_busy(std::string summary) {
    return {Kind::StillBusy, std::nullopt, std::move(summary)};
  }
};

// The error's display, as the log writes it: the ApplyError's own text, "The
// change was cancelled.", the message, or 'drupd is still busy with "{}"'.
std::string setup_error_text(const SetupError& error);

// Who owns the daemon's bus name, as the run reads it while it waits.
struct DaemonOwnerReading {
  enum class Kind {
    Stop,    // nothing to wait for any more: the wizard or its run is gone
    NoProxy, // the shortcut controller has no bus proxy yet
    Unowned,
    Owner,
  };
  Kind kind = Kind::Stop;
  std::string owner; // Owner only: the unique name
};

// Everything one run needs, fixed at its start.
struct SetupRunInputs {
  std::shared_ptr<BackendPort> backend;
  std::shared_ptr<SystemConfiguratorPort> configurator;
  // Cancelled when the wizard closes. It ends only the run's waits: the wait
  // for other changes ends as Cancelled (its pause too), and the wait for
  // the daemon stops through `read_owner`. The model switch and the restart
  // have tokens of their own and run to their end.
  CancellationToken token;
  // The provider package for the user's language, when the languages are known.
  std::optional<std::string> target_package;
  // The daemon's bus-name owner before the run; none when it had none.
  std::optional<std::string> owner_before;
  std::chrono::milliseconds poll_interval{2000};       // between reads of other changes
  std::chrono::milliseconds change_wait_limit{900000}; // for other changes to end
  std::chrono::milliseconds daemon_wait{10000};        // for the daemon's new owner
  std::chrono::milliseconds daemon_poll{100};
  // Every pause of the run: the polls of other changes (ended early by
  // `token`) and of the daemon's owner. Never null; the wizard lends its own.
  std::shared_ptr<Timer> timer;
  // Called for every stage the run reaches.
  std::function<void(const SetupStage&)> report_stage;
  // Reads the daemon's owner once per poll of the wait for the daemon.
  std::function<DaemonOwnerReading()> read_owner;
  // Writes one of the run's own log lines ("setup: the daemon did not
  // claim its name in time").
  std::function<void(std::string_view)> log;
};

// How a run that did not fail ended: with the daemon restarted (and waited
// for), or with nothing to restart (the target was already the one model).
enum class SetupRunSuccess { Restarted, NothingToRestart };

// The run as one task on the main context: the algorithm of the set-up run
// over the two ports, pausing on the inputs' timer. Each port call
// gets a fresh token, except drupd's changes during the wait (the run's
// token), so that a switch once begun ends with a model connected. The
// caller keeps the task in a scope that outlives the wizard (the
// application's) for that reason. Never blocks; main thread; the task keeps
// what it uses alive.
Task<vesk::expected<SetupRunSuccess, SetupError>> run_setup(SetupRunInputs inputs);

} // namespace vesk
