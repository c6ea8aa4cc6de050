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
  std::optional<bool> answer; // true: released; false: dropped
  int wake = eventfd(0, EFD_CLOEXEC);
  LanguageGateState() = default;
  LanguageGateState(const LanguageGateState&) = delete;
  LanguageGateState& operator=(const LanguageGateState&) = delete;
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

LanguageGate& LanguageGate::operator=(LanguageGate&& other) noexcept {
  if (this != &other) {
    decide(false);
    state_ = std::move(other.state_);
  }
  return *this;
}

LanguageGate::~LanguageGate() {
  decide(false);
}

void LanguageGate::release() {
  decide(true);
}

void LanguageGate::decide(bool answer) {
  if (!state_)
    return;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->answer)
      state_->answer = answer;
  }
  if (state_->wake >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(state_->wake, &one, sizeof one);
  }
  if (!answer)
    state_.reset();
}

GatedLanguageLookup gated_language_lookup(std::vector<std::string> languages) {
  auto state = std::make_shared<detail::LanguageGateState>();
  LanguageLookup lookup =
      [state, languages = std::move(languages)](
          const CancellationToken& token) -> std::optional<std::vector<std::string>> {
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->answer)
          return *state->answer ? std::optional(languages) : std::nullopt;
      }
      if (token.is_cancelled())
        return std::nullopt;
      pollfd fds[2] = {{state->wake, POLLIN, 0}, {token.wake_descriptor(), POLLIN, 0}};
      if (poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
        return std::nullopt;
    }
  };
  return {LanguageGate(std::move(state)), std::move(lookup)};
}

Task<std::optional<std::vector<std::string>>> look_up_languages(LanguageLookup lookup) {
  auto job = [lookup = std::move(lookup)](const CancellationToken& token) { return lookup(token); };
  auto answer = co_await run_in_thread(std::move(job));
  if (!answer)
    co_return std::nullopt;
  co_return std::move(*answer);
}

} // namespace vesk
