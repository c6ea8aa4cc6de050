// The wizard's language sources.
#include "setup/language_lookup.hpp"

#include "async/async.hpp"
#include "backends/user_languages.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace vesk {

namespace detail {
// The worker waits in poll() on `wake` and the token's descriptor: a
// condition variable could not wake on the token too.
struct LanguageGateState {
  std::mutex mutex;
  // Decided once: the list sent, or none when the gate was dropped unsent.
  std::optional<std::optional<std::vector<std::string>>> answer;
  // The receiving end: the waiting worker's token, cancelled when the task
  // that awaits it is dropped; `closed` once the worker has returned.
  std::optional<CancellationToken> receiver;
  bool closed = false;
  std::vector<std::string> release_list;
  // The counter starts at 0, so poll() blocks until the first write. The wait loop never reads it
  // back, so it stays readable and a wake-up sent before the worker polls is not lost.
  int wake = eventfd(0, EFD_CLOEXEC);
  LanguageGateState() = default;
  LanguageGateState(const LanguageGateState&) = delete;
  LanguageGateState& operator=(const LanguageGateState&) = delete;
  // The gate and the lookup share this state, so the descriptor closes only once both have let go
  // of it and neither side can use it after that.
  ~LanguageGateState() {
    if (wake >= 0)
      close(wake);
  }
};
} // namespace detail

LanguageLookup user_language_lookup(AccountLookupTimeouts timeouts) {
  return [timeouts](const CancellationToken&) -> std::optional<std::vector<std::string>> {
    const SystemLanguageSource source(system_bus_connector(timeouts.connect), timeouts.call);
    return collect_user_languages(source);
  };
}

LanguageLookup fixed_language_lookup(std::vector<std::string> languages) {
  return [languages = std::move(languages)](
             const CancellationToken&) -> std::optional<std::vector<std::string>> {
    return languages;
  };
}

LanguageGate::LanguageGate(std::shared_ptr<detail::LanguageGateState> state)
    : state_(std::move(state)) {}

// The old state is dropped before the new one is taken, so a worker waiting on the old gate ends
// without an answer instead of waiting for good.
LanguageGate& LanguageGate::operator=(LanguageGate&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

LanguageGate::~LanguageGate() {
  drop();
}

namespace {
void wake_worker(detail::LanguageGateState& state) {
  if (state.wake >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(state.wake, &one, sizeof one);
  }
}
} // namespace

bool LanguageGate::send(std::vector<std::string> languages) {
  if (!state_)
    return false;
  {
    std::lock_guard lock(state_->mutex);
    // Checking the token here as well refuses the list when the task is already gone but its
    // worker has not yet woken to set `closed`.
    if (state_->answer || state_->closed || (state_->receiver && state_->receiver->is_cancelled()))
      return false;
    state_->answer = std::optional(std::move(languages));
  }
  // The answer is stored before the wake-up, so the woken worker finds it, and the mutex is
  // already free for it to take.
  wake_worker(*state_);
  return true;
}

// The list is read without the mutex because it is set before the state is shared and does not
// change afterwards.
void LanguageGate::release() {
  if (state_)
    send(state_->release_list);
}

void LanguageGate::drop() {
  // A moved-from gate has no state, so its destructor does nothing.
  if (!state_)
    return;
  {
    std::lock_guard lock(state_->mutex);
    // An answer already sent stays. Otherwise the outer optional is set to hold an empty inner
    // one: decided, but without a list.
    if (!state_->answer)
      state_->answer = std::optional<std::vector<std::string>>();
  }
  wake_worker(*state_);
  state_.reset();
}

GatedLanguageLookup gated_language_lookup(std::vector<std::string> languages) {
  auto state = std::make_shared<detail::LanguageGateState>();
  state->release_list = std::move(languages);
  LanguageLookup lookup =
      [state](const CancellationToken& token) -> std::optional<std::vector<std::string>> {
    {
      std::lock_guard lock(state->mutex);
      if (state->closed)
        return std::nullopt;
      state->receiver = token;
    }
    // Whatever way the wait ends, the receiving end is gone afterwards.
    auto finish = [&](std::optional<std::vector<std::string>> answer) {
      std::lock_guard lock(state->mutex);
      state->closed = true;
      return answer;
    };
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        // The answer is looked at before the token, so a list sent before the cancellation still
        // counts.
        if (state->answer) {
          std::optional<std::vector<std::string>> answer = std::move(*state->answer);
          state->closed = true;
          return answer;
        }
      }
      if (token.is_cancelled())
        return finish(std::nullopt);
      pollfd fds[2] = {{state->wake, POLLIN, 0}, {token.wake_descriptor(), POLLIN, 0}};
      // A token without a descriptor leaves only `wake` to wait on. A signal (EINTR) just starts
      // another round of checks.
      if (poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
        return finish(std::nullopt);
    }
  };
  return {LanguageGate(std::move(state)), std::move(lookup)};
}

Task<std::optional<std::vector<std::string>>> look_up_languages(LanguageLookup lookup) {
  auto job = [lookup = std::move(lookup)](const CancellationToken& token) { return lookup(token); };
  auto answer = co_await run_in_thread(std::move(job));
  // Two layers are unwrapped: here the worker gave no result at all, below the lookup's own answer
  // may still be none.
  if (!answer)
    co_return std::nullopt;
  co_return std::move(*answer);
}

} // namespace vesk
