// Debounced entry drafts: which timer writes, Enter, coming back to the
// stored text, and commits after successful writes.
#include "settings/text_entry_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

// One thing that happens to a text row, and what the state must answer.
struct Event {
  // The op picks the call the test loop makes and which of the fields below it reads; the others
  // keep their defaults and are not looked at.
  enum Op { Edit, Timer, Enter, Commit } op;
  std::string text;                                  // Edit, Enter, Commit
  std::uint64_t number = 0;                          // Timer: the edit number it carries
  // No value means that nothing may be written, which is itself an answer the loop checks.
  std::optional<std::string> writes;                 // Timer, Enter: the text written now
  // No value on an Edit means that no timer is to be started, as when the text is back to the
  // committed one.
  std::optional<std::uint64_t> timer = std::nullopt; // Edit: the number of the new timer
};

Event edit(std::string text, std::optional<std::uint64_t> timer) {
  return {Event::Edit, std::move(text), 0, std::nullopt, timer};
}
// The number need not be the latest one: passing an older number plays a timer that fires although
// a newer edit has replaced it.
Event fires(std::uint64_t number, std::optional<std::string> writes) {
  return {Event::Timer, "", number, std::move(writes)};
}
Event enter(std::string text, std::optional<std::string> writes) {
  return {Event::Enter, std::move(text), 0, std::move(writes)};
}
Event commit(std::string text) {
  return {Event::Commit, std::move(text)};
}

// Each case is a script run from the start. For two quick edits, "f" gets number 1 and "fr" number
// 2; timer 1 then yields nothing, timer 2 yields "fr", and timer 2 again yields nothing because
// the pending text was already taken. Enter uses up a number too, so edit, Enter, edit gives the
// last edit number 3, while a commit uses none.
TEST(TextEntryState, OnlyTheLatestEditsTimerWritesAndNeverTheCommittedText) {
  const struct {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      {"one edit is written when its timer fires",
       {edit("fr", 1), fires(1, "fr"), commit("fr"), fires(1, std::nullopt)}},
      {"typing and deleting a character writes nothing",
       {edit("ena", 1), edit("en", std::nullopt), fires(1, std::nullopt)}},
      {"of two quick edits only the second timer writes, once",
       {edit("f", 1), edit("fr", 2), fires(1, std::nullopt), fires(2, "fr"),
        fires(2, std::nullopt)}},
      {"an outdated timer leaves the newer text for its own timer",
       {edit("f", 1), edit("fr", 2), fires(1, std::nullopt), edit("fre", 3), fires(2, std::nullopt),
        fires(3, "fre")}},
      {"Enter after an edit writes at once and its timer finds nothing",
       {edit("de", 1), enter("de", "de"), fires(1, std::nullopt)}},
      {"Enter without a change writes nothing", {enter("en", std::nullopt)}},
      {"Enter counts as an edit: a later edit gets a later number",
       {edit("d", 1), enter("d", "d"), edit("de", 3), fires(3, "de")}},
      {"after a commit the new text is the one not written again",
       {edit("fr", 1), fires(1, "fr"), commit("fr"), edit("en", 2), edit("fr", std::nullopt),
        enter("fr", std::nullopt), enter("en", "en")}},
      {"a failed write keeps the old committed text",
       {edit("fr", 1), fires(1, "fr"), edit("en", std::nullopt), enter("fr", "fr")}},
      {"a commit drops a pending edit but keeps the numbering",
       {edit("fr", 1), commit("de"), fires(1, std::nullopt), edit("es", 2), fires(2, "es")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case makes "en" the committed text and lets the numbering begin at 1,
    // which the numbers in the table rely on.
    TextEntryState state{"en"};
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      SCOPED_TRACE("event " + std::to_string(i + 1));
      switch (e.op) {
      case Event::Edit:
        EXPECT_EQ(note_entry_edit(state, e.text), e.timer);
        break;
      case Event::Timer:
        // Taking the text does not commit it. A successful write is played by a Commit event after
        // it, a failed one by leaving that event out.
        EXPECT_EQ(take_pending_entry_text(state, e.number), e.writes);
        break;
      case Event::Enter:
        EXPECT_EQ(take_entry_text_for_write(state, e.text), e.writes);
        break;
      case Event::Commit:
        commit_entry_text(state, e.text);
        EXPECT_EQ(state.committed, e.text);
        break;
      }
    }
  }
}

} // namespace
} // namespace vesk
