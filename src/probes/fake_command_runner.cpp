// Scripted command outcomes behind the command runner port.
#include "probes/fake_command_runner.hpp"

namespace vesk {

void FakeCommandRecord::script(CommandResult outcome) {
  std::lock_guard lock(mutex_);
  outcomes_.push_back(std::move(outcome));
}

std::vector<CommandRequest> FakeCommandRecord::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeCommandRecord::outcomes_left() const {
  std::lock_guard lock(mutex_);
  return outcomes_.size();
}

FakeCommandRunner::FakeCommandRunner(std::shared_ptr<FakeCommandRecord> record)
    : record_(std::move(record)) {}

Task<CommandResult> FakeCommandRunner::run_command(CommandRequest request,
                                                   CancellationToken token) {
  return answer(record_, std::move(request), std::move(token));
}

// A static coroutine that takes the record by value: its frame holds its own share, so a run still
// pending stays valid after the runner is destroyed.
Task<CommandResult> FakeCommandRunner::answer(std::shared_ptr<FakeCommandRecord> record,
                                              CommandRequest request, CancellationToken token) {
  // Held until the coroutine returns. The body awaits nothing, so the lock never spans a
  // suspension, and recording the request and taking its outcome are one step to other threads.
  std::lock_guard lock(record->mutex_);
  record->requests_.push_back(std::move(request));
  // Checked after the request is recorded, so cancelled and exhausted runs also appear in
  // requests().
  if (token.is_cancelled())
    co_return vesk::unexpected(CommandError::cancelled());
  if (record->outcomes_.empty())
    co_return vesk::unexpected(CommandError::fake_exhausted());
  CommandResult outcome = std::move(record->outcomes_.front());
  record->outcomes_.pop_front();
  co_return outcome;
}

} // namespace vesk
