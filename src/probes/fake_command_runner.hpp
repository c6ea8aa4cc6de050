// A command runner that runs nothing: it records every request and answers
// with outcomes scripted in advance.
#pragma once

#include "commands/command_runner.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk {

// The record a fake runner shares with whoever scripts and inspects it:
// the requests received, in order, and a first-in-first-out queue of
// outcomes. Every member is safe from any thread.
class FakeCommandRecord {
public:
  // Appends an outcome for a later run.
  void script(CommandResult outcome);
  // A copy of the requests received so far, in the order received.
  std::vector<CommandRequest> requests() const;
  // The number of scripted outcomes not yet answered.
  std::size_t outcomes_left() const;

private:
  friend class FakeCommandRunner;
  mutable std::mutex mutex_;
  std::vector<CommandRequest> requests_;
  std::deque<CommandResult> outcomes_;
};

// Each run, when first awaited, appends its request to the record; a run
// whose token is cancelled answers Cancelled and leaves the queue alone;
// otherwise it answers the front outcome, or FakeExhausted when none is
// left. Nothing is started and nothing waits.
class FakeCommandRunner final : public CommandRunner {
public:
  explicit FakeCommandRunner(std::shared_ptr<FakeCommandRecord> record);

  Task<CommandResult> run_command(CommandRequest request, CancellationToken token) override;

private:
  static Task<CommandResult> answer(std::shared_ptr<FakeCommandRecord> record,
                                    CommandRequest request, CancellationToken token);

  std::shared_ptr<FakeCommandRecord> record_;
};

} // namespace vesk
