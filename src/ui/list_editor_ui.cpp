// The list editor: validation, the link row, the editor page and its rows.
#include "ui/list_editor_ui.hpp"

#include "platform-core/signal_connect.hpp"
#include "ui/accessible_announce.hpp"
#include "platform-core/text.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/row_layout.hpp"
#include "ui/toolbar_view.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vesk {
namespace {

// Marks the add row refused, in colour, in words and for assistive
// technologies (the text field is invalid and described by the words), or
// clears all three.
void show_refusal(ListEditor& editor, std::optional<std::string_view> message) {
  GtkWidget* row = GTK_WIDGET(editor.add_row.get());
  // The add row's text field: it has the focus while the user types.
  GtkAccessible* text = GTK_ACCESSIBLE(entry_row_text(editor.add_row));
  if (message) {
    gtk_widget_add_css_class(row, "error");
    gtk_label_set_text(editor.refusal_label, std::string(*message).c_str());
    gtk_widget_set_visible(GTK_WIDGET(editor.refusal_row.get()), TRUE);
    gtk_accessible_update_state(text, GTK_ACCESSIBLE_STATE_INVALID, GTK_ACCESSIBLE_INVALID_TRUE,
                                -1);
    // GTK 4.8 takes the references of a list relation as a null-terminated
    // argument list.
    gtk_accessible_update_relation(text, GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                   editor.refusal_label.get(), nullptr, -1);
    return;
  }
  if (!gtk_widget_get_visible(GTK_WIDGET(editor.refusal_row.get())))
    return;
  gtk_widget_remove_css_class(row, "error");
  gtk_widget_set_visible(GTK_WIDGET(editor.refusal_row.get()), FALSE);
  gtk_accessible_update_state(text, GTK_ACCESSIBLE_STATE_INVALID, GTK_ACCESSIBLE_INVALID_FALSE, -1);
  gtk_accessible_reset_relation(text, GTK_ACCESSIBLE_RELATION_DESCRIBED_BY);
}

void add_list_entry(const std::shared_ptr<ListEditor>& editor) {
  const std::string text = gtk_editable_get_text(GTK_EDITABLE(editor->add_row.get()));
  auto added = validate_vocabulary_entry(editor->entries, text, editor->list_limits);
  if (!added) {
    const std::string message = vocabulary_error_text(added.error());
    show_refusal(*editor, message);
    // The toast says it to a screen reader too, with the focused field.
    if (Ref<VeskToastOverlay> overlay = editor->overlay.get())
      add_text_toast(overlay, message);
    return;
  }
  editor->added = added->back();
  gtk_editable_set_text(GTK_EDITABLE(editor->add_row.get()), "");
  // A copy: the write may come back to set_list_entries at once.
  const auto write = editor->write_entries;
  write(std::move(*added));
}

// Once the list that holds the added entry is shown, a screen reader hears
// it, with the count, on the element that has the focus (the add row or its
// button): the new row is below, out of the reader's way.
void tell_added(ListEditor& editor) {
  if (!editor.added)
    return;
  const std::string word = *std::exchange(editor.added, std::nullopt);
  if (std::find(editor.entries.begin(), editor.entries.end(), word) == editor.entries.end())
    return;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(editor.group.get()));
  if (GTK_IS_WINDOW(root))
    announce_with_focus(GTK_WINDOW(root), format_added_entry(word, editor.entries.size()));
}

// The same once the list without the removed entry is shown, on the
// element that then has the focus (the next row's Remove button).
void tell_removed(ListEditor& editor) {
  if (!editor.removed)
    return;
  const std::string word = *std::exchange(editor.removed, std::nullopt);
  if (std::find(editor.entries.begin(), editor.entries.end(), word) != editor.entries.end())
    return;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(editor.group.get()));
  if (GTK_IS_WINDOW(root))
    announce_with_focus(GTK_WINDOW(root), format_removed_entry(word, editor.entries.size()));
}

// The handlers reach the editor weakly and own nothing else of it.
void remove_list_entry(ListEditor& editor, const std::string& entry) {
  editor.removed = entry;
  const auto write = editor.write_entries;
  write(list_without_entry(editor.entries, entry));
}

// Named by its tooltip until the caller names it more closely.
GtkWidget* flat_icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_set_tooltip_text(button, tooltip);
  name_icon_button(button, tooltip);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  return button;
}

// The row of one entry and its Remove button (a child of the row).
std::pair<Ref<AdwActionRow>, GtkWidget*>
build_list_entry_row(const std::shared_ptr<ListEditor>& editor, const std::string& entry) {
  Ref<AdwActionRow> row = retain(ADW_ACTION_ROW(adw_action_row_new()));
  fit_row_to_width(row);
  // Shown literally: an entry is the user's text, not markup.
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row.get()), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row.get()), entry.c_str());
  GtkWidget* remove = flat_icon_button("user-trash-symbolic", _("Remove"));
  gtk_widget_set_sensitive(remove, editor->writable);
  const std::string label = replace_placeholder(_("Remove {word}"), "{word}", entry);
  gtk_accessible_update_property(GTK_ACCESSIBLE(remove), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 label.c_str(), -1);
  connect_weak(remove, "clicked", std::weak_ptr<ListEditor>(editor),
               [entry](ListEditor& owner, GtkButton*) { remove_list_entry(owner, entry); });
  adw_action_row_add_suffix(row, remove);
  return {std::move(row), remove};
}

// The index of the entry row that holds the keyboard focus, if any.
std::optional<std::size_t> focused_row(const ListEditor& editor) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(editor.group.get()));
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (!focus)
    return std::nullopt;
  for (std::size_t i = 0; i < editor.rows.size(); ++i)
    if (focus == GTK_WIDGET(editor.rows[i].get()) ||
        gtk_widget_is_ancestor(focus, GTK_WIDGET(editor.rows[i].get())))
      return i;
  return std::nullopt;
}

// Where `widget` is in the entries' rows: the row's index, and whether it
// is (inside) that row's Remove button.
struct EntryStop {
  std::size_t row = 0;
  bool remove = false;
};
std::optional<EntryStop> list_entry_stop(const ListEditor& editor, GtkWidget* widget) {
  if (!widget)
    return std::nullopt;
  for (std::size_t i = 0; i < editor.rows.size(); ++i) {
    GtkWidget* row = GTK_WIDGET(editor.rows[i].get());
    if (widget != row && !gtk_widget_is_ancestor(widget, row))
      continue;
    GtkWidget* remove = editor.remove_buttons[i];
    return EntryStop{i, widget == remove || gtk_widget_is_ancestor(widget, remove)};
  }
  return std::nullopt;
}

// Moves the focus of `window` one step as Tab (or Shift+Tab) does, round
// to the other end where nothing further takes it.
void step_window_focus(GtkWidget* window, GtkDirectionType direction) {
  if (gtk_widget_child_focus(window, direction))
    return;
  gtk_root_set_focus(GTK_ROOT(window), nullptr);
  gtk_widget_child_focus(window, direction);
}

// Tab and Shift+Tab reach the entries at two stops, the same both ways and
// however long the list: one entry's row (the one the user was on last,
// the first at the start), which Up and Down move between, then its Remove
// button. GtkListBox of GTK 4.8 leaves the list at the next forward Tab
// from the add row, yet walks every row and button backwards.
gboolean list_tab_pressed(GtkEventControllerKey* controller, guint keyval, guint,
                          GdkModifierType state, gpointer data) {
  if (keyval != GDK_KEY_Tab && keyval != GDK_KEY_ISO_Left_Tab && keyval != GDK_KEY_KP_Tab)
    return FALSE;
  if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK))
    return FALSE;
  const std::shared_ptr<ListEditor> editor = static_cast<std::weak_ptr<ListEditor>*>(data)->lock();
  GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  if (!editor || editor->rows.empty() || !GTK_IS_ROOT(window))
    return FALSE;
  const bool backward = keyval == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK);
  const GtkDirectionType direction = backward ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD;
  GtkWidget* from = gtk_root_get_focus(GTK_ROOT(window));
  const std::optional<EntryStop> at = list_entry_stop(*editor, from);
  if (at)
    editor->tab_row = at->row;
  const std::size_t current = std::min(editor->tab_row, editor->rows.size() - 1);
  GtkWidget* row = GTK_WIDGET(editor->rows[current].get());
  GtkWidget* remove = editor->remove_buttons[current];
  if (at && !at->remove && !backward && gtk_widget_get_sensitive(editor->remove_buttons[at->row])) {
    gtk_widget_grab_focus(editor->remove_buttons[at->row]);
    return TRUE;
  }
  if (at && at->remove && backward) {
    gtk_widget_grab_focus(GTK_WIDGET(editor->rows[at->row].get()));
    return TRUE;
  }
  if (at) {
    // Off the list: on from its last row forwards, or its first backwards,
    // where GTK leaves it.
    GtkWidget* edge =
        backward ? GTK_WIDGET(editor->rows.front().get()) : editor->remove_buttons.back();
    if (!gtk_widget_get_sensitive(edge))
      edge = GTK_WIDGET(editor->rows.back().get());
    gtk_widget_grab_focus(edge);
    step_window_focus(window, direction);
    return TRUE;
  }
  // From outside the list: GTK's own step, unless it lands inside the
  // list, which is then entered at its stop for this direction.
  step_window_focus(window, direction);
  if (list_entry_stop(*editor, gtk_root_get_focus(GTK_ROOT(window))))
    gtk_widget_grab_focus(backward && gtk_widget_get_sensitive(remove) ? remove : row);
  return TRUE;
}

void drop_list_tab_keys(ListEditor& editor) {
  if (!editor.tab_keys)
    return;
  if (Ref<GtkWidget> window = editor.tab_keys_window.get())
    gtk_widget_remove_controller(window, editor.tab_keys);
  editor.tab_keys = nullptr;
  editor.tab_keys_window.reset();
}

// Puts the Tab controller on the window that shows the editor page, and
// takes it off again when the page goes.
void follow_page_window(const std::shared_ptr<ListEditor>& editor) {
  GtkWidget* page = GTK_WIDGET(editor->page.get());
  connect_weak(
      page, "map", std::weak_ptr<ListEditor>(editor), [](ListEditor& owner, GtkWidget* shown) {
        GtkRoot* root = gtk_widget_get_root(shown);
        if (!root || owner.tab_keys)
          return;
        GtkEventController* keys = gtk_event_controller_key_new();
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect_data(
            keys, "key-pressed", G_CALLBACK(list_tab_pressed),
            new std::weak_ptr<ListEditor>(owner.shared_from_this()),
            [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<ListEditor>*>(data); },
            GConnectFlags(0));
        gtk_widget_add_controller(GTK_WIDGET(root), keys);
        owner.tab_keys = keys;
        owner.tab_keys_window.reset(GTK_WIDGET(root));
      });
  connect_weak(page, "unmap", std::weak_ptr<ListEditor>(editor),
               [](ListEditor& owner, GtkWidget*) { drop_list_tab_keys(owner); });
}

void update_counts(ListEditor& editor) {
  const std::size_t count = editor.entries.size();
  std::string text = std::to_string(count);
  if (editor.list_limits)
    text += " / " + std::to_string(editor.list_limits->max_entries);
  gtk_label_set_text(editor.count_label, text.c_str());
  adw_action_row_set_subtitle(editor.link_row, format_vocabulary_count(count).c_str());
}

// The rows built in one turn of the main loop; the rest follow in later
// turns, with the window's input and frames in between. A row is some ten
// widgets, and laying out a new one costs as much again or more: a list
// that arrives whole would otherwise hold the window for the time of every
// shown row at once.
constexpr std::size_t rows_per_turn = 10;

void schedule_rows(const std::shared_ptr<ListEditor>& editor);

// Once every shown entry has its row: the row that counts the others goes
// after them, or away when there are none.
void place_more_row(ListEditor& editor) {
  GtkWidget* more = GTK_WIDGET(editor.more_row.get());
  if (const std::size_t unshown = editor.entries.size() - editor.rows.size(); unshown > 0) {
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(more), format_unshown_count(unshown).c_str());
    if (!gtk_widget_get_parent(more))
      adw_preferences_group_add(editor.group, more);
  } else if (gtk_widget_get_parent(more)) {
    adw_preferences_group_remove(editor.group, more);
  }
}

// Builds the next rows of the shown entries, `at_least` of them or one
// turn's, and leaves the rest to a later turn.
void append_rows(const std::shared_ptr<ListEditor>& editor, std::size_t at_least) {
  const std::size_t shown = std::min(editor->entries.size(), list_rows_shown);
  const std::size_t until =
      std::min(shown, std::max(editor->rows.size() + rows_per_turn, at_least));
  for (std::size_t i = editor->rows.size(); i < until; ++i) {
    auto [row, remove] = build_list_entry_row(editor, editor->entries[i]);
    adw_preferences_group_add(editor->group, GTK_WIDGET(row.get()));
    editor->rows.push_back(std::move(row));
    editor->remove_buttons.push_back(remove);
  }
  if (editor->rows.size() < shown)
    schedule_rows(editor);
  else
    place_more_row(*editor);
}

void schedule_rows(const std::shared_ptr<ListEditor>& editor) {
  if (editor->rows_source != 0)
    return;
  // Below the window's input and its frames.
  editor->rows_source = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        if (std::shared_ptr<ListEditor> owner =
                static_cast<std::weak_ptr<ListEditor>*>(data)->lock()) {
          owner->rows_source = 0;
          append_rows(owner, 0);
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<ListEditor>(editor),
      [](gpointer data) { delete static_cast<std::weak_ptr<ListEditor>*>(data); });
}

void update_rows(const std::shared_ptr<ListEditor>& editor,
                 const std::vector<std::string>& entries) {
  const std::size_t shown = std::min(entries.size(), list_rows_shown);
  std::size_t kept = 0;
  while (kept < editor->rows.size() && kept < shown && editor->entries[kept] == entries[kept])
    ++kept;
  // One entry removed (its Remove button, the common change): only its row
  // goes, and the rows after it stay for the entries that moved up.
  const bool one_removed =
      kept < editor->rows.size() && entries.size() + 1 == editor->entries.size() &&
      std::equal(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end(),
                 editor->entries.begin() + static_cast<std::ptrdiff_t>(kept) + 1);
  const std::size_t gone_until = one_removed ? kept + 1 : editor->rows.size();
  // Removing the focused row would leave the page without focus; it moves
  // to the row that takes the removed one's place (or the add row).
  std::optional<std::size_t> focused = focused_row(*editor);
  if (focused && (*focused < kept || *focused >= gone_until))
    focused.reset();
  for (std::size_t i = kept; i < gone_until; ++i)
    adw_preferences_group_remove(editor->group, GTK_WIDGET(editor->rows[i].get()));
  const auto first = static_cast<std::ptrdiff_t>(kept);
  const auto last = static_cast<std::ptrdiff_t>(gone_until);
  editor->rows.erase(editor->rows.begin() + first, editor->rows.begin() + last);
  editor->remove_buttons.erase(editor->remove_buttons.begin() + first,
                               editor->remove_buttons.begin() + last);
  editor->entries = entries;
  // The group keeps its rows in the order they were added.
  GtkWidget* more = GTK_WIDGET(editor->more_row.get());
  if (editor->rows.size() < shown && gtk_widget_get_parent(more))
    adw_preferences_group_remove(editor->group, more);
  // The row that takes the focus is built at once.
  append_rows(editor, focused ? *focused + 1 : 0);
  if (focused) {
    if (editor->rows.empty()) {
      gtk_widget_grab_focus(GTK_WIDGET(editor->add_row.get()));
    } else {
      gtk_widget_grab_focus(editor->remove_buttons[std::min(*focused, editor->rows.size() - 1)]);
    }
  }
}

} // namespace

vesk::expected<std::vector<std::string>, VocabularyRefusal>
validate_vocabulary_entry(const std::vector<std::string>& entries, std::string_view text,
                          const std::optional<ListLimits>& limits) {
  const std::string trimmed(trim_white_space(text));
  if (trimmed.empty())
    return vesk::unexpected(VocabularyRefusal{VocabularyRefusal::Kind::Empty, 0});
  if (std::find(entries.begin(), entries.end(), trimmed) != entries.end())
    return vesk::unexpected(VocabularyRefusal{VocabularyRefusal::Kind::Duplicate, 0});
  if (limits) {
    if (count_code_points(trimmed) > limits->max_chars)
      return vesk::unexpected(
          VocabularyRefusal{VocabularyRefusal::Kind::TooLong, limits->max_chars});
    if (entries.size() >= limits->max_entries)
      return vesk::unexpected(
          VocabularyRefusal{VocabularyRefusal::Kind::Full, limits->max_entries});
  }
  std::vector<std::string> added = entries;
  added.push_back(trimmed);
  return added;
}

std::string vocabulary_error_text(const VocabularyRefusal& refusal) {
  const std::string limit = std::to_string(refusal.limit);
  switch (refusal.kind) {
  case VocabularyRefusal::Kind::Empty:
    return _("Type a word or phrase to add.");
  case VocabularyRefusal::Kind::Duplicate:
    return _("That word is already in the list.");
  case VocabularyRefusal::Kind::TooLong:
    return replace_placeholder(_("A word or phrase can be at most {limit} characters long."),
                               "{limit}", limit);
  case VocabularyRefusal::Kind::Full:
    return replace_placeholder(
        _("The list holds at most {limit} words. Remove one to add another."), "{limit}", limit);
  }
  return {};
}

std::vector<std::string> list_without_entry(std::vector<std::string> list, std::string_view text) {
  auto it = std::find(list.begin(), list.end(), text);
  if (it != list.end())
    list.erase(it);
  return list;
}

std::string format_vocabulary_count(std::uint64_t count) {
  const char* form = ngettext("{count} word or phrase", "{count} words or phrases",
                              static_cast<unsigned long>(count));
  return replace_placeholder(form, "{count}", std::to_string(count));
}

namespace {

// A change's sentence with its word and the count left; the word last: it
// is the user's text and may hold "{count}".
std::string fill_word_and_count(const char* form, std::string_view word, std::uint64_t count) {
  return replace_placeholder(replace_placeholder(form, "{count}", std::to_string(count)), "{word}",
                             word);
}

} // namespace

std::string format_added_entry(std::string_view word, std::uint64_t count) {
  return fill_word_and_count(ngettext("Added {word}. The list has {count} word or phrase.",
                                      "Added {word}. The list has {count} words or phrases.",
                                      static_cast<unsigned long>(count)),
                             word, count);
}

std::string format_removed_entry(std::string_view word, std::uint64_t count) {
  return fill_word_and_count(ngettext("Removed {word}. The list has {count} word or phrase.",
                                      "Removed {word}. The list has {count} words or phrases.",
                                      static_cast<unsigned long>(count)),
                             word, count);
}

std::string format_unshown_count(std::uint64_t count) {
  const char* form =
      ngettext("{count} more word or phrase is not shown",
               "{count} more words or phrases are not shown", static_cast<unsigned long>(count));
  return replace_placeholder(form, "{count}", std::to_string(count));
}

ListEditor::~ListEditor() {
  drop_list_tab_keys(*this);
  if (rows_source != 0)
    g_source_remove(rows_source);
}

std::shared_ptr<ListEditor> build_list_editor(AdwPreferencesGroup* target,
                                              const SettingRowPlan& plan,
                                              std::vector<std::string> initial,
                                              VeskToastOverlay* overlay,
                                              std::function<void(std::vector<std::string>)> write) {
  auto editor = std::make_shared<ListEditor>();
  if (plan.is_vocabulary)
    editor->list_limits = ListLimits{plan.max_list_entries, plan.max_entry_chars};
  editor->overlay.reset(overlay);
  editor->write_entries = std::move(write);
  editor->writable = plan.writable;

  // 1. The link row on the General page.
  editor->link_row = retain(ADW_ACTION_ROW(adw_action_row_new()));
  AdwActionRow* link = editor->link_row;
  fit_row_to_width(link);
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(link), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(link), plan.title.c_str());
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(link), TRUE);
  expose_activation(GTK_WIDGET(link), "row", "open");
  GtkWidget* arrow = gtk_image_new_from_icon_name("go-next-symbolic");
  // The row says where it leads; the arrow says nothing more.
  gtk_accessible_update_state(GTK_ACCESSIBLE(arrow), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  adw_action_row_add_suffix(link, arrow);
  gtk_widget_set_name(GTK_WIDGET(link), (plan.key + "-link").c_str());
  if (!plan.description.empty())
    set_accessible_description(GTK_WIDGET(link), plan.description.c_str());
  adw_preferences_group_add(target, GTK_WIDGET(link));

  // 2. The count in the editor group's header.
  editor->count_label = retain(GTK_LABEL(gtk_label_new("")));
  gtk_widget_set_valign(GTK_WIDGET(editor->count_label.get()), GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(GTK_WIDGET(editor->count_label.get()), "dim-label");
  gtk_widget_add_css_class(GTK_WIDGET(editor->count_label.get()), "numeric");

  // 3. The editor page: group, preferences page, toolbar view, page.
  editor->group = retain(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
  AdwPreferencesGroup* group = editor->group;
  // The group's description is markup; the schema's text is not.
  adw_preferences_group_set_description(group, escape_markup(plan.description).c_str());
  keep_words_whole_under(GTK_WIDGET(group));
  adw_preferences_group_set_header_suffix(group, GTK_WIDGET(editor->count_label.get()));
  gtk_widget_set_name(GTK_WIDGET(group), plan.key.c_str());
  // A screen reader enters the list on its way to the add row.
  name_inner_list(GTK_WIDGET(group), GTK_TYPE_LIST_BOX, plan.title.c_str());
  GtkWidget* preferences = adw_preferences_page_new();
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(preferences), group);
  GtkWidget* toolbar = toolbar_view_new_with_header(preferences);
  for (GtkWidget* bar : toolbar_view_get_top_bars(VESK_TOOLBAR_VIEW(toolbar))) {
    if (ADW_IS_HEADER_BAR(bar)) {
      adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(bar), FALSE);
      adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(bar), FALSE);
    }
  }
  // Held from the start; a view that shows it takes a reference of its own.
  editor->page =
      adopt(VESK_NAVIGATION_PAGE(g_object_ref_sink(navigation_page_new(toolbar, plan.title))));

  // 4. Activating the link row pushes the page.
  connect_weak(link, "activated", std::weak_ptr<ListEditor>(editor),
               [](ListEditor& owner, AdwActionRow* row) {
                 push_page_onto_nearest_navigation_view(GTK_WIDGET(row), owner.page);
               });

  // 5. The add row, first in the group.
  editor->add_row = retain(ADW_ENTRY_ROW(adw_entry_row_new()));
  AdwEntryRow* add_row = editor->add_row;
  wrap_entry_row_title(add_row);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(add_row), _("Add a word or phrase"));
  name_entry_row_text(add_row);
  gtk_widget_set_sensitive(GTK_WIDGET(add_row), plan.writable);
  GtkWidget* add_button = flat_icon_button("list-add-symbolic", _("Add"));
  editor->add_button = add_button;
  adw_entry_row_add_suffix(add_row, add_button);
  adw_preferences_group_add(group, GTK_WIDGET(add_row));

  // The refusal's row, hidden, second in the group: the entries' rows
  // follow it.
  editor->refusal_label = retain(GTK_LABEL(gtk_label_new("")));
  GtkWidget* refusal_text = GTK_WIDGET(editor->refusal_label.get());
  gtk_label_set_wrap(editor->refusal_label, TRUE);
  gtk_label_set_wrap_mode(editor->refusal_label, PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(editor->refusal_label, 0);
  gtk_widget_set_hexpand(refusal_text, TRUE);
  gtk_widget_add_css_class(refusal_text, "error");
  GtkWidget* warning = gtk_image_new_from_icon_name("dialog-warning-symbolic");
  gtk_widget_set_valign(warning, GTK_ALIGN_START);
  gtk_widget_add_css_class(warning, "error");
  // The words say it; the icon says nothing more.
  gtk_accessible_update_state(GTK_ACCESSIBLE(warning), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  GtkWidget* refusal_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_start(refusal_box, 12);
  gtk_widget_set_margin_end(refusal_box, 12);
  gtk_widget_set_margin_top(refusal_box, 12);
  gtk_widget_set_margin_bottom(refusal_box, 12);
  gtk_box_append(GTK_BOX(refusal_box), warning);
  gtk_box_append(GTK_BOX(refusal_box), refusal_text);
  // A preferences row, which the group puts in its list (another widget it
  // puts below the list).
  editor->refusal_row = retain(GTK_LIST_BOX_ROW(adw_preferences_row_new()));
  GtkListBoxRow* refusal_row = editor->refusal_row;
  gtk_list_box_row_set_child(refusal_row, refusal_box);
  gtk_list_box_row_set_activatable(refusal_row, FALSE);
  gtk_list_box_row_set_selectable(refusal_row, FALSE);
  // Read with the field it describes, not a Tab stop of its own.
  gtk_widget_set_focusable(GTK_WIDGET(refusal_row), FALSE);
  gtk_widget_set_name(GTK_WIDGET(refusal_row), (plan.key + "-refusal").c_str());
  gtk_widget_set_visible(GTK_WIDGET(refusal_row), FALSE);
  adw_preferences_group_add(group, GTK_WIDGET(refusal_row));

  // 6. The entries, and the row that counts those without a row.
  editor->more_row = retain(ADW_ACTION_ROW(adw_action_row_new()));
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(editor->more_row.get()), FALSE);
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(editor->more_row.get()), FALSE);
  gtk_widget_add_css_class(GTK_WIDGET(editor->more_row.get()), "dim-label");
  gtk_widget_set_name(GTK_WIDGET(editor->more_row.get()), (plan.key + "-more").c_str());
  set_list_entries(*editor, initial);

  follow_page_window(editor);

  // 7. The add row's handlers.
  const auto add = [](ListEditor& owner, GtkWidget*) { add_list_entry(owner.shared_from_this()); };
  connect_weak(add_row, "entry-activated", std::weak_ptr<ListEditor>(editor), add);
  connect_weak(add_button, "clicked", std::weak_ptr<ListEditor>(editor), add);
  connect_weak(add_row, "changed", std::weak_ptr<ListEditor>(editor),
               [](ListEditor& owner, GtkEditable*) { show_refusal(owner, std::nullopt); });
  return editor;
}

void set_list_entries(ListEditor& editor, const std::vector<std::string>& entries) {
  const bool changed = entries != editor.entries;
  if (changed)
    update_rows(editor.shared_from_this(), entries);
  update_counts(editor);
  if (changed) {
    tell_added(editor);
    tell_removed(editor);
  }
}

} // namespace vesk
