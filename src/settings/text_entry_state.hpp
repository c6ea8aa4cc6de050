// The bookkeeping of a free-text setting row whose writes are debounced:
// which edit is pending and whether a write is due.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// One per free-text row, owned by that row's handlers (main thread).
struct TextEntryState {
  // The text last written to the store; at first the value the row was
  // built with.
  std::string committed;
  // The edit number of `pending`.
  std::uint64_t pending_generation = 0;
  // An edited text that waits for its debounced write.
  std::optional<std::string> pending;
  // The number of edits and confirmations so far.
  std::uint64_t generation = 0;
};

// On every change of the row's text: the edit's number when a debounced
// write is due (the caller restarts its timer with that number), nothing
// when the text is back at the committed one.
std::optional<std::uint64_t> note_entry_edit(TextEntryState& state, std::string_view text);

// When the debounce timer of edit `generation` fires: the pending text when
// that edit is still the latest, else nothing (an outdated timer leaves a
// newer pending text in place for its own timer).
std::optional<std::string> take_pending_entry_text(TextEntryState& state, std::uint64_t generation);

// When the user confirms the row (Enter): the text to write at once, or
// nothing when it equals the committed text. Any pending debounced write is
// dropped either way.
std::optional<std::string> take_entry_text_for_write(TextEntryState& state, std::string_view text);

// After a write of `text` succeeded. A failed write leaves the state alone.
void commit_entry_text(TextEntryState& state, std::string text);

} // namespace vesk
