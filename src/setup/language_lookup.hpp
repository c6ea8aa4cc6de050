// Where the set-up wizard's language answer comes from: the user's real
// languages, a fixed list, or a list held back until a probe releases it.
// Each source is a blocking job for a worker thread.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "backends/user_languages.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Computes the answer on a worker thread; none when it has no answer (a
// gate dropped unreleased, or the wizard gone while it waited). Owns what it
// uses and touches no GTK.
using LanguageLookup =
    std::function<std::optional<std::vector<std::string>>(const CancellationToken&)>;

// collect_user_languages over the session's locale names and the account's
// language in AccountsService on the system bus, each wait on the bus ending
// within `timeouts` whatever the bus does. Never empty.
LanguageLookup user_language_lookup(AccountLookupTimeouts timeouts = {});

// The same list every time.
LanguageLookup fixed_language_lookup(std::vector<std::string> languages);

namespace detail {
struct LanguageGateState;
}

// The sending end of a held answer, whose receiving end is the lookup made
// with it: `send` gives the lookup its answer; dropping the gate unsent
// leaves the worker without one. Move only; any thread.
class LanguageGate {
public:
  explicit LanguageGate(std::shared_ptr<detail::LanguageGateState> state);
  LanguageGate(LanguageGate&&) noexcept = default;
  LanguageGate& operator=(LanguageGate&&) noexcept;
  LanguageGate(const LanguageGate&) = delete;
  LanguageGate& operator=(const LanguageGate&) = delete;
  ~LanguageGate();

  // Sends `languages` as the lookup's answer. False, and nothing is sent,
  // when the receiving end is gone (its task was dropped or its worker
  // ended) or an answer went before.
  bool send(std::vector<std::string> languages);
  // Sends the list the lookup was made with.
  void release();

private:
  void drop();
  std::shared_ptr<detail::LanguageGateState> state_;
};

struct GatedLanguageLookup {
  LanguageGate gate;
  LanguageLookup lookup;
};

// A lookup whose worker waits, without a time limit, until the gate sends
// (then answers what was sent; `release` sends `languages`) or is dropped
// (then no answer). It also stops waiting, without an answer, when its task
// is gone, so that a closed wizard leaves no thread behind. The lookup
// answers once.
GatedLanguageLookup gated_language_lookup(std::vector<std::string> languages = {});

// Runs the lookup on a worker thread and gives its answer; none also when
// the worker ended without one. Main thread; never blocks it.
Task<std::optional<std::vector<std::string>>> look_up_languages(LanguageLookup lookup);

} // namespace vesk
