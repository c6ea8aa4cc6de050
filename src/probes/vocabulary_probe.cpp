// The vocabulary probe: the list editor's page adds, refuses and removes
// entries, and what it shows is what is stored.
#include "probes/probe_modes.hpp"

#include "adapters/client_settings.hpp"
#include "platform-core/text.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_report.hpp"
#include "probes/rows_window.hpp"
#include "settings/dictation_schema.hpp"
#include "ui/list_editor_ui.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

const char* const vocabulary_key = dictation_schema::vocabulary;
// A given name of seven letters; entered with blanks around it, stored
// without them.
const char* const user_name = "Solveig";

std::vector<std::string> seeded_list() {
  std::vector<std::string> words;
  for (int i = 1; i <= 99; ++i)
    words.push_back("word" + std::to_string(i));
  return words;
}

// The key's list as a freshly opened store reads it; empty when the store
// cannot be opened or the value is no list.
std::vector<std::string> read_stored_string_list(const char* key) {
  auto store = open_settings_store(process_environment());
  if (!store)
    return {};
  auto value = (*store)->get_setting(key);
  if (!value || !value->if_list())
    return {};
  return *value->if_list();
}

bool wait_for_stored_list(const char* key, const std::vector<std::string>& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_stored_string_list(key) == expected)
      return true;
    settle_within(probe_pump_limit);
  }
  return read_stored_string_list(key) == expected;
}

bool no_write_pending(const SettingsModel& model) {
  for (const SettingRow& row : model.settings_state_copy().rows)
    if (row.pending)
      return false;
  return true;
}

// Puts the list back as the store held it (the user's own value, or none
// at all) through a fresh store, on every return once the probe has seeded
// its own, after the rows' last write answered.
class RestoreVocabulary {
public:
  explicit RestoreVocabulary(std::optional<Ref<GVariant>> former) : former_(std::move(former)) {}
  RestoreVocabulary(const RestoreVocabulary&) = delete;
  RestoreVocabulary& operator=(const RestoreVocabulary&) = delete;
  ~RestoreVocabulary() {
    if (model_)
      iterate_until([&] { return no_write_pending(*model_); });
    auto store = open_settings_store(process_environment());
    auto put = store ? (*store)->put_back_user_value(vocabulary_key, former_)
                     : vesk::expected<void, SettingsStoreError>(vesk::unexpected(store.error()));
    if (!put)
      fail_put_back(probe_sentence("vocabulary", std::string("could not put back the setting ") +
                                                     vocabulary_key + ": " +
                                                     put.error().message()));
  }
  void watch(std::shared_ptr<SettingsModel> model) { model_ = std::move(model); }

private:
  std::optional<Ref<GVariant>> former_;
  std::shared_ptr<SettingsModel> model_;
};

bool is_plain_action_row(GtkWidget* widget) {
  return ADW_IS_ACTION_ROW(widget) && !ADW_IS_ENTRY_ROW(widget);
}

std::vector<std::string> shown_entries(GtkWidget* group) {
  return collect_action_row_titles(retain_all(find_widgets(group, is_plain_action_row)));
}

// The page builds the rows of a list that changed a few at a time, in
// turns of the main loop: the shown list catches up within a few frames.
bool wait_for_shown_entries(GtkWidget* group, const std::vector<std::string>& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (shown_entries(group) == expected)
      return true;
    settle_within(probe_pump_limit);
  }
  return shown_entries(group) == expected;
}

std::string subtitle_of(GtkWidget* row) {
  const char* subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
  return subtitle ? subtitle : "";
}

void enter(GtkWidget* entry, const std::string& text) {
  gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
  g_signal_emit_by_name(entry, "entry-activated");
  settle_within(probe_pump_limit);
}

} // namespace

int run_vocabulary_probe() {
  // 1. Seed the store, keeping what the user had.
  const std::vector<std::string> seeded = seeded_list();
  std::optional<RestoreVocabulary> restore;
  {
    auto seed = open_settings_store(process_environment());
    if (!seed)
      return fail_probe(
          probe_sentence("vocabulary", "could not seed the store: " + seed.error().message()));
    auto former = (*seed)->read_stored_user_value(vocabulary_key);
    if (!former)
      return fail_probe(
          probe_sentence("vocabulary", "could not seed the store: " + former.error().message()));
    if (auto written = (*seed)->set_setting(vocabulary_key, SettingValue::list(seeded)); !written)
      return fail_probe(
          probe_sentence("vocabulary", "could not seed the store: " + written.error().message()));
    restore.emplace(std::move(*former));
  }

  // The shortcut row on a desktop of its own: the probe has no business
  // with the user's shortcuts.
  auto rows = prepare_rows_window(RowsWindowSentences::of_probe("vocabulary"),
                                  RowsLayout::NavigationView, probe_shortcut_desktop());
  if (!rows)
    return rows.error();
  restore->watch(rows->model);
  NavigationView* view = VESK_NAVIGATION_VIEW(rows->navigation_view.get());

  // 2. The link row and its count.
  Ref<GtkWidget> link = retain(find_widget(GTK_WIDGET(rows->window.get()), [](GtkWidget* w) {
    return g_strcmp0(gtk_widget_get_name(w), (std::string(vocabulary_key) + "-link").c_str()) == 0;
  }));
  if (!link || !ADW_IS_ACTION_ROW(link.get()))
    return fail_probe(probe_sentence("vocabulary", "found no row for the list"));
  if (subtitle_of(link) != format_vocabulary_count(99))
    return fail_probe("the vocabulary row reads " + quote_literal(subtitle_of(link)));

  // 3. It opens the editor page.
  g_signal_emit_by_name(link.get(), "activated");
  settle_within(probe_pump_limit);
  NavigationPage* visible = navigation_view_get_visible_page(view);
  if (!visible || visible == VESK_NAVIGATION_PAGE(rows->page.get()))
    return fail_probe("activating the vocabulary row opened no page");
  write_probe_line("vocabulary-link", "opens the list");

  // 4. The list's group and its entry row.
  Ref<GtkWidget> group = retain(find_widget(GTK_WIDGET(visible), [](GtkWidget* w) {
    return ADW_IS_PREFERENCES_GROUP(w) && g_strcmp0(gtk_widget_get_name(w), vocabulary_key) == 0;
  }));
  if (!group)
    return fail_probe(
        probe_sentence("vocabulary", std::string("found no ") + vocabulary_key + " group"));
  Ref<GtkWidget> entry =
      retain(find_widget(group, [](GtkWidget* w) { return ADW_IS_ENTRY_ROW(w); }));
  if (!entry)
    return fail_probe(probe_sentence("vocabulary", "found no entry row"));

  // 5. Adding a word with blanks around it.
  std::vector<std::string> expected = seeded;
  expected.push_back(user_name);
  enter(entry, std::string("  ") + user_name + " ");
  if (!wait_for_stored_list(vocabulary_key, expected) || !wait_for_shown_entries(group, expected) ||
      *gtk_editable_get_text(GTK_EDITABLE(entry.get())) != '\0')
    return fail_probe("the added word did not reach the store and the list");
  if (subtitle_of(link) != format_vocabulary_count(100))
    return fail_probe("after an add the vocabulary row reads " + quote_literal(subtitle_of(link)));
  write_probe_line("vocabulary-add", "persisted");

  // 6. Three refusals, each shown on the entry and changing nothing.
  const std::pair<const char*, std::string> refusals[] = {
      {"duplicate", user_name}, {"length", std::string(65, 'x')}, {"full", "kernel"}};
  for (const auto& [name, text] : refusals) {
    enter(entry, text);
    if (read_stored_string_list(vocabulary_key) != expected || shown_entries(group) != expected ||
        !gtk_widget_has_css_class(entry, "error"))
      return fail_probe(std::string("the ") + name + " entry was not refused visibly");
    write_probe_line(std::string("vocabulary-") + name, "refused");
  }

  // 7. Removing the added word with its own button.
  Ref<GtkWidget> named_row = retain(find_widget(group, [](GtkWidget* w) {
    return is_plain_action_row(w) &&
           g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w)), user_name) == 0;
  }));
  Ref<GtkWidget> remove = named_row ? retain(find_widget(named_row, is_button)) : nullptr;
  if (!remove)
    return fail_probe(probe_sentence("vocabulary", "found no remove button"));
  g_signal_emit_by_name(remove.get(), "clicked");
  if (!wait_for_stored_list(vocabulary_key, seeded) || !wait_for_shown_entries(group, seeded))
    return fail_probe("the removed word stayed in the store or the list");
  write_probe_line("vocabulary-remove", "persisted");
  return 0;
}

} // namespace vesk
