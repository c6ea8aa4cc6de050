// Debounced entry drafts: edit numbers, pending texts and commits.
#include "settings/text_entry_state.hpp"

namespace vesk {

// With "a" committed, typing "ab" returns 1 and then "abc" returns 2. Timer 1 finds
// pending_generation at 2 and takes nothing, while timer 2 takes "abc".
std::optional<std::uint64_t> note_entry_edit(TextEntryState& state, std::string_view text) {
  const std::uint64_t edit = ++state.generation;
  if (text == state.committed) {
    state.pending.reset();
    return std::nullopt;
  }
  state.pending = std::string(text);
  state.pending_generation = edit;
  return edit;
}

std::optional<std::string> take_pending_entry_text(TextEntryState& state,
                                                   std::uint64_t generation) {
  if (!state.pending || state.pending_generation != generation)
    return std::nullopt;
  std::optional<std::string> text = std::move(state.pending);
  // Moving from an optional leaves it engaged with a moved-from string inside, so this reset is
  // what makes a second call with the same number return nothing.
  state.pending.reset();
  return text;
}

std::optional<std::string> take_entry_text_for_write(TextEntryState& state, std::string_view text) {
  ++state.generation;
  state.pending.reset();
  if (text == state.committed)
    return std::nullopt;
  return std::string(text);
}

void commit_entry_text(TextEntryState& state, std::string text) {
  state.committed = std::move(text);
  state.pending.reset();
}

} // namespace vesk
