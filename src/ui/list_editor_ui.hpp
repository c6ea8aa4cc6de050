// The editor of a setting whose value is a list of texts: a link row on the
// General page and a page of its own where entries are added one at a time
// and removed with a button each. The vocabulary alone has limits.
#pragma once

#include "ui/toast_overlay.hpp"
#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"
#include "settings/setting_row_plan.hpp"
#include "ui/navigation_view.hpp"

#include <adwaita.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The vocabulary's limits: most entries, and most characters (Unicode
// scalar values, after trimming) of one entry.
struct ListLimits {
  std::uint64_t max_entries = 100;
  std::uint64_t max_chars = 64;
  bool operator==(const ListLimits&) const = default;
};

// Why an entry is refused; `limit` for TooLong and Full.
struct VocabularyRefusal {
  enum class Kind { Empty, Duplicate, TooLong, Full };
  Kind kind = Kind::Empty;
  std::uint64_t limit = 0;
  bool operator==(const VocabularyRefusal&) const = default;
};

// The list with `text` added (trimmed), or why it is refused: empty after
// trimming, already there (byte for byte), and only with `limits` too long,
// then the list full. Pure.
vesk::expected<std::vector<std::string>, VocabularyRefusal>
validate_vocabulary_entry(const std::vector<std::string>& entries, std::string_view text,
                          const std::optional<ListLimits>& limits);

// The refusal's message, translated, with its limit filled in.
std::string vocabulary_error_text(const VocabularyRefusal& refusal);

// A copy of `list` without the first entry equal to `text`. Pure.
std::vector<std::string> list_without_entry(std::vector<std::string> list, std::string_view text);

// "{count} word or phrase" / "{count} words or phrases", translated, with
// the count filled in.
std::string format_vocabulary_count(std::uint64_t count);

// "{count} more word or phrase is not shown" / "{count} more words or
// phrases are not shown", translated, with the count filled in.
std::string format_unshown_count(std::uint64_t count);

// What a screen reader is told once `word` is in the list, which now holds
// `count` entries: "Added {word}. The list has {count} word or phrase." /
// "… {count} words or phrases.", translated, with both filled in.
std::string format_added_entry(std::string_view word, std::uint64_t count);

// What a screen reader is told once `word` is gone from the list, which
// now holds `count` entries: "Removed {word}. The list has {count} word or
// phrase." / "… {count} words or phrases.", translated, with both filled in.
std::string format_removed_entry(std::string_view word, std::uint64_t count);

// The most entries that get a row of their own, the first ones of the list.
// Another program may store a list of any length, and each row is several
// widgets in a box that lays out every row it holds: twenty thousand rows
// would stop the window for many seconds at each change. The rest are
// counted on one row below; they stay in the list and in every list the
// editor writes. More than the vocabulary's own limit, so that a list made
// here always shows whole.
inline constexpr std::size_t list_rows_shown = 200;

// One list setting's editor. The General tab's row holds it; its handlers
// hold it weakly. Main thread.
struct ListEditor : std::enable_shared_from_this<ListEditor> {
  std::optional<ListLimits> list_limits;
  Ref<AdwActionRow> link_row;
  Ref<NavigationPage> page; // the editor page, pushed on each activation
  Ref<AdwPreferencesGroup> group;
  Ref<AdwEntryRow> add_row;
  // The row right after the add row that shows why the typed text was
  // refused, in words and beside a warning icon (not by colour alone);
  // hidden until a refusal, and again once the text changes.
  Ref<GtkListBoxRow> refusal_row;
  Ref<GtkLabel> refusal_label;
  Ref<GtkLabel> count_label;
  WeakRef<VeskToastOverlay> overlay;
  // Writes the whole new list; the editor shows it only when the model
  // gives it back through set_list_entries.
  std::function<void(std::vector<std::string>)> write_entries;
  // The rows of the first list_rows_shown entries, in list order.
  std::vector<Ref<AdwActionRow>> rows;
  std::vector<GtkWidget*> remove_buttons; // borrowed: one per row, inside it
  // The row that counts the entries without a row (named "{key}-more"); in
  // the group, after the entries' rows, only while there are any.
  Ref<AdwActionRow> more_row;
  std::vector<std::string> entries; // the whole list shown
  bool writable = false;
  // The entry just added, until the list that holds it comes back through
  // set_list_entries, which then tells a screen reader that it was added.
  std::optional<std::string> added;
  // The same for the entry just removed by its Remove button.
  std::optional<std::string> removed;
  // The entry row a Tab into the list reaches: the one the user was on
  // last (kept in range as rows go), the first at the start.
  std::size_t tab_row = 0;
  // The key controller that keeps Tab through the list to its two stops,
  // on the window while the editor page is mapped (borrowed: the window
  // owns it).
  GtkEventController* tab_keys = nullptr;
  WeakRef<GtkWidget> tab_keys_window;
  GtkWidget* add_button = nullptr; // borrowed: the add row's suffix
  // The idle that builds the next rows while `rows` lacks some of the
  // shown entries' (see set_list_entries); 0 when none is due.
  guint rows_source = 0;

  ListEditor() = default;
  ListEditor(const ListEditor&) = delete;
  ListEditor& operator=(const ListEditor&) = delete;
  ~ListEditor();
};

// Adds the link row (titled with the plan's title, named "{key}-link") to
// `target` and builds the editor page, showing `initial`.
std::shared_ptr<ListEditor> build_list_editor(AdwPreferencesGroup* target,
                                              const SettingRowPlan& plan,
                                              std::vector<std::string> initial,
                                              VeskToastOverlay* overlay,
                                              std::function<void(std::vector<std::string>)> write);

// Shows `entries`: rows for the first list_rows_shown, the rest counted.
// The rows up to the first entry that changed stay; those after it are
// built again, unless that entry was removed and nothing else changed. The
// counts change at once, and so do the first rows that changed (and the
// one that takes the focus); further ones follow a few at a time in later
// turns of the main loop, and the row that counts the unshown entries
// comes once they are all there.
void set_list_entries(ListEditor& editor, const std::vector<std::string>& entries);

} // namespace vesk
