// The list editor: the vocabulary's refusals as one table, removal, the
// counts, and the editor page as a user sees and drives it.
#include "ui/list_editor_ui.hpp"

#include "ui/navigation_view.hpp"
#include "accessible_checks.hpp"
#include "layout_checks.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> numbered(int count) {
  std::vector<std::string> words;
  for (int i = 1; i <= count; ++i)
    words.push_back("word" + std::to_string(i));
  return words;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

TEST(VocabularyEntry, TrimsAndRefusesEmptyDuplicateTooLongAndFullInThatOrder) {
  const ListLimits limits;
  using K = VocabularyRefusal::Kind;
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::string text;
    std::optional<ListLimits> limits;
    std::optional<std::vector<std::string>> added;
    VocabularyRefusal refusal;
  } cases[] = {
      {"trimmed at both ends", {}, "  Halvaren ", limits, std::vector<std::string>{"Halvaren"}},
      {"empty", {}, "", limits, std::nullopt, {K::Empty, 0}},
      {"white space only", {"a"}, " \t\u00a0", limits, std::nullopt, {K::Empty, 0}},
      {"a duplicate", {"Halvaren"}, "Halvaren ", limits, std::nullopt, {K::Duplicate, 0}},
      {"other capitals",
       {"Halvaren"},
       "halvaren",
       limits,
       std::vector<std::string>{"Halvaren", "halvaren"}},
      {"64 characters", {}, repeat("x", 64), limits, std::vector<std::string>{repeat("x", 64)}},
      {"65 characters", {}, repeat("x", 65), limits, std::nullopt, {K::TooLong, 64}},
      {"64 letters of two bytes",
       {},
       repeat("é", 64),
       limits,
       std::vector<std::string>{repeat("é", 64)}},
      {"65 letters of two bytes", {}, repeat("é", 65), limits, std::nullopt, {K::TooLong, 64}},
      {"a full list", numbered(100), "kernel", limits, std::nullopt, {K::Full, 100}},
      {"a duplicate in a full list",
       numbered(100),
       "word7",
       limits,
       std::nullopt,
       {K::Duplicate, 0}},
      {"too long for a full list",
       numbered(100),
       repeat("x", 65),
       limits,
       std::nullopt,
       {K::TooLong, 64}},
      {"the hundredth", numbered(99), "kernel", limits,
       [] {
         auto list = numbered(99);
         list.push_back("kernel");
         return std::optional(list);
       }()},
      {"no limits: long",
       {},
       repeat("x", 65),
       std::nullopt,
       std::vector<std::string>{repeat("x", 65)}},
      {"no limits: many", numbered(100), "kernel", std::nullopt,
       [] {
         auto list = numbered(100);
         list.push_back("kernel");
         return std::optional(list);
       }()},
      {"no limits: still no duplicate", {"a"}, "a", std::nullopt, std::nullopt, {K::Duplicate, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = validate_vocabulary_entry(c.entries, c.text, c.limits);
    if (c.added) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.added);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.refusal);
    }
  }
}

TEST(VocabularyEntry, EachRefusalHasItsMessageWithItsLimit) {
  using K = VocabularyRefusal::Kind;
  EXPECT_EQ(vocabulary_error_text({K::Empty, 0}), "Type a word or phrase to add.");
  EXPECT_EQ(vocabulary_error_text({K::Duplicate, 0}), "That word is already in the list.");
  EXPECT_EQ(vocabulary_error_text({K::TooLong, 64}),
            "A word or phrase can be at most 64 characters long.");
  EXPECT_EQ(vocabulary_error_text({K::Full, 100}),
            "The list holds at most 100 words. Remove one to add another.");
}

TEST(VocabularyEntry, RemovingTakesOnlyTheFirstEqualEntry) {
  EXPECT_THAT(list_without_entry({"a", "b", "a"}, "a"), ElementsAre("b", "a"));
  EXPECT_THAT(list_without_entry({"a", "b"}, "c"), ElementsAre("a", "b"));
  EXPECT_THAT(list_without_entry({"A"}, "a"), ElementsAre("A"));
  EXPECT_EQ(format_vocabulary_count(0), "0 words or phrases");
  EXPECT_EQ(format_vocabulary_count(1), "1 word or phrase");
  EXPECT_EQ(format_vocabulary_count(100), "100 words or phrases");
}

SettingRowPlan list_plan(const char* key, bool writable = true) {
  SettingRowPlan plan;
  plan.key = key;
  plan.title = key == std::string("vocabulary") ? "Vocabulary" : "Phrases";
  plan.description = "Words the model should know & <b>spell</b>.";
  plan.kind = SettingRowKind::List;
  plan.writable = writable;
  plan.is_vocabulary = key == std::string("vocabulary");
  return plan;
}

// The editor on a General page stand-in, with every list it writes recorded
// (and given back, as the settings model would, when `echo` is set).
class ListEditorTest : public UiTest {
protected:
  // A blinking cursor in the focused add row keeps the main context busy,
  // so that waiting for it to settle would always take its limit.
  ListEditorTest() { g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr); }
  ~ListEditorTest() override {
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, nullptr);
  }

  void show(const SettingRowPlan& plan, std::vector<std::string> initial, bool echo = true) {
    overlay_ = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
    GtkWidget* preferences = adw_preferences_page_new();
    target_ = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(preferences), target_);
    root_ = navigation_page_new(preferences, "Vesk");
    view_ = VESK_NAVIGATION_VIEW(navigation_view_new());
    navigation_view_add(view_, root_);
    vesk_toast_overlay_set_child(overlay_, GTK_WIDGET(view_));
    editor_ = build_list_editor(target_, plan, std::move(initial), overlay_,
                                [this, echo](std::vector<std::string> list) {
                                  written_.push_back(list);
                                  if (echo)
                                    set_list_entries(*editor_, list);
                                });
    window_ = GTK_WINDOW(adw_window_new());
    gtk_window_set_default_size(window_, 600, 700);
    adw_window_set_content(ADW_WINDOW(window_), GTK_WIDGET(overlay_));
    ASSERT_TRUE(present_and_wait(window_));
  }

  void open_editor() {
    g_signal_emit_by_name(editor_->link_row.get(), "activated");
    settle();
    ASSERT_EQ(navigation_view_get_visible_page(view_), editor_->page.get());
  }

  // Rows are built over several turns of the main loop, which may take
  // longer than a settle (under a sanitizer): true once every shown entry
  // has its row.
  bool rows_built() {
    return iterate_until([&] {
      return editor_->rows_source == 0 &&
             editor_->rows.size() == std::min(editor_->entries.size(), list_rows_shown);
    });
  }

  void type_and_enter(const std::string& text) {
    gtk_editable_set_text(GTK_EDITABLE(editor_->add_row.get()), text.c_str());
    g_signal_emit_by_name(editor_->add_row.get(), "entry-activated");
    settle();
  }

  std::vector<std::string> shown_titles() {
    std::vector<std::string> titles;
    for (const auto& row : editor_->rows)
      titles.emplace_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.get())));
    return titles;
  }

  std::vector<std::string> toasts() {
    std::vector<std::string> texts;
    for (GtkWidget* toast : find_widgets(GTK_WIDGET(overlay_), [](GtkWidget* w) {
           return g_strcmp0(G_OBJECT_TYPE_NAME(w), "VeskToastWidget") == 0;
         }))
      for (const std::string& text : label_texts(toast))
        if (!text.empty())
          texts.push_back(text);
    return texts;
  }

  bool marked() { return gtk_widget_has_css_class(GTK_WIDGET(editor_->add_row.get()), "error"); }

  VeskToastOverlay* overlay_ = nullptr;
  AdwPreferencesGroup* target_ = nullptr;
  NavigationPage* root_ = nullptr;
  NavigationView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::shared_ptr<ListEditor> editor_;
  std::vector<std::vector<std::string>> written_;
};

// The link row and the editor's page, 900 and 360 px wide at the text
// scales 1 and 1.5: each entry's row keeps its words whole beside or over
// its Remove button (a hyphenated or slashed entry too), and the add row's
// title and the group's texts are neither cut nor broken inside a word.
// With VESK_SHOTS_DIR set, each layout is written there too.
TEST_F(ListEditorTest, TheEditorFitsANarrowWindowAndALargeTextWithEveryWordWhole) {
  ASSERT_NO_FATAL_FAILURE(
      show(list_plan("vocabulary"), {"Halvaren", "speech-to-text", "Kubernetes-operator/sidecar",
                                     "a phrase of several words the model should learn"}));
  for (const bool editor : {false, true}) {
    if (editor) {
      ASSERT_NO_FATAL_FAILURE(open_editor());
      ASSERT_TRUE(rows_built());
    }
    for (const int width : {900, 360})
      for (const double scale : {1.0, 1.5}) {
        const std::string layout = layout_name(width, scale);
        SCOPED_TRACE((editor ? "editor " : "link row ") + layout);
        const TextScale text_scale(scale);
        gtk_window_set_default_size(window_, width, 700);
        settle();
        EXPECT_THAT(layout_faults(GTK_WIDGET(window_)), IsEmpty());
        shoot_light_and_dark(GTK_WIDGET(window_),
                             std::string(editor ? "vocabulary-editor-" : "vocabulary-link-") +
                                 layout);
      }
  }
}

TEST_F(ListEditorTest, TheLinkRowTellsTheCountAndOpensTheEditor) {
  show(list_plan("vocabulary"), {});
  EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(editor_->link_row.get())), "vocabulary-link");
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(editor_->link_row.get())),
               "Vocabulary");
  EXPECT_STREQ(adw_action_row_get_subtitle(editor_->link_row), "0 words or phrases");
  EXPECT_STREQ(gtk_label_get_text(editor_->count_label), "0 / 100");
  open_editor();
  EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(editor_->group.get())), "vocabulary");
  EXPECT_STREQ(navigation_page_get_title(editor_->page), "Vocabulary");
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(editor_->add_row.get())),
               "Add a word or phrase");
  EXPECT_THAT(label_texts(GTK_WIDGET(editor_->page.get())),
              Contains("Words the model should know & <b>spell</b>."));
  shoot_each_look(window_, "vocabulary-empty");

  type_and_enter("  Halvaren ");
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_THAT(written_[0], ElementsAre("Halvaren"));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(editor_->add_row.get())), "");
  EXPECT_STREQ(adw_action_row_get_subtitle(editor_->link_row), "1 word or phrase");
  EXPECT_STREQ(gtk_label_get_text(editor_->count_label), "1 / 100");

  // Back and in again: the same page, kept.
  navigation_view_pop(view_);
  settle();
  open_editor();
  EXPECT_THAT(shown_titles(), ElementsAre("Halvaren"));
}

// A refusal is shown in words under the add row, beside an icon, not only
// in red; the field that has the focus is invalid, is described by those
// words and says them to a screen reader at once (its description, which a
// reader presents unasked). A change of the text clears it all.
TEST_F(ListEditorTest, ARefusedEntryIsMarkedAndToldAndKeepsItsText) {
  show(list_plan("vocabulary"), numbered(100));
  open_editor();
  GtkWidget* text = GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(editor_->add_row.get())));
  gtk_widget_grab_focus(text);
  GtkWidget* refusal = GTK_WIDGET(editor_->refusal_row.get());
  EXPECT_FALSE(gtk_widget_get_visible(refusal));
  const char* full = "The list holds at most 100 words. Remove one to add another.";
  type_and_enter("kernel");
  EXPECT_TRUE(written_.empty());
  EXPECT_TRUE(marked());
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(editor_->add_row.get())), "kernel");
  EXPECT_THAT(toasts(), Contains(full));
  EXPECT_TRUE(gtk_widget_get_mapped(refusal));
  EXPECT_THAT(label_texts(refusal), ElementsAre(full));
  EXPECT_NE(find_widget(refusal, [](GtkWidget* w) { return GTK_IS_IMAGE(w); }), nullptr);
  // Right under the add row, above the hundred words.
  EXPECT_EQ(gtk_widget_get_prev_sibling(refusal), GTK_WIDGET(editor_->add_row.get()));
  EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(window_)), text);
  gtk_test_accessible_assert_state(GTK_ACCESSIBLE(text), GTK_ACCESSIBLE_STATE_INVALID,
                                   GTK_ACCESSIBLE_INVALID_TRUE);
  gtk_test_accessible_assert_relation(GTK_ACCESSIBLE(text), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                      editor_->refusal_label.get(), nullptr);
  EXPECT_TRUE(has_accessible_text(text, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, full));

  gtk_editable_set_text(GTK_EDITABLE(editor_->add_row.get()), "kerne");
  EXPECT_FALSE(marked()) << "a change of the text clears the mark";
  EXPECT_FALSE(gtk_widget_get_visible(refusal));
  gtk_test_accessible_assert_state(GTK_ACCESSIBLE(text), GTK_ACCESSIBLE_STATE_INVALID,
                                   GTK_ACCESSIBLE_INVALID_FALSE);
  shoot_each_look(window_, "vocabulary-cleared");

  // Refused again, for the screenshots.
  type_and_enter("kernel");
  EXPECT_TRUE(gtk_widget_get_visible(refusal));
  shoot_each_look(window_, "vocabulary-refusal");
}

// An added word is heard, with the new count, on the element that has the
// focus (the add row's field, or the Add button that was clicked), once the
// list that holds it is shown; a write that does not come back says nothing.
TEST_F(ListEditorTest, AnAddedWordIsToldWithTheCountOnTheFocusedElement) {
  EXPECT_EQ(format_added_entry("kernel", 1), "Added kernel. The list has 1 word or phrase.");
  EXPECT_EQ(format_added_entry("{count}", 3), "Added {count}. The list has 3 words or phrases.");
  show(list_plan("vocabulary"), {"Halvaren"});
  open_editor();
  GtkWidget* text = GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(editor_->add_row.get())));
  gtk_widget_grab_focus(text);
  type_and_enter("  kernel ");
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(window_)), text);
  EXPECT_TRUE(has_accessible_text(text, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                  "Added kernel. The list has 2 words or phrases."));

  GtkWidget* add = find_widget(GTK_WIDGET(editor_->add_row.get()), [](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Add") == 0;
  });
  ASSERT_NE(add, nullptr);
  gtk_widget_grab_focus(add);
  gtk_editable_set_text(GTK_EDITABLE(editor_->add_row.get()), "lexicon");
  g_signal_emit_by_name(add, "clicked");
  settle();
  EXPECT_TRUE(has_accessible_text(add, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                  "Added lexicon. The list has 3 words or phrases."));
}

TEST_F(ListEditorTest, AWriteThatDoesNotComeBackTellsNothing) {
  show(list_plan("vocabulary"), {}, false);
  open_editor();
  GtkWidget* text = GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(editor_->add_row.get())));
  gtk_widget_grab_focus(text);
  type_and_enter("kernel");
  ASSERT_EQ(written_.size(), 1u);
  // The failed write gives the stored list back.
  set_list_entries(*editor_, {});
  set_list_entries(*editor_, {"other"});
  settle();
  std::string why;
  EXPECT_FALSE(has_accessible_text(text, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   "Added kernel. The list has 1 word or phrase.", &why));
}

TEST_F(ListEditorTest, EntriesShowLiterallyAndRemoveWithTheirOwnButton) {
  show(list_plan("vocabulary"), {"<b>bold</b> & co", "twice", "other", "twice"});
  open_editor();
  EXPECT_THAT(shown_titles(), ElementsAre("<b>bold</b> & co", "twice", "other", "twice"));
  EXPECT_THAT(label_texts(GTK_WIDGET(editor_->group.get())), Contains("<b>bold</b> & co"));
  GtkWidget* remove = editor_->remove_buttons[3];
  EXPECT_STREQ(gtk_widget_get_tooltip_text(remove), "Remove");
  EXPECT_TRUE(has_accessible_text(remove, GTK_ACCESSIBLE_PROPERTY_LABEL, "Remove twice"));
  gtk_widget_grab_focus(remove);
  g_signal_emit_by_name(remove, "clicked");
  settle();
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_THAT(written_[0], ElementsAre("<b>bold</b> & co", "other", "twice"))
      << "only the first equal entry goes";
  // The focus stays in the list, on the row that took the removed one's place.
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_));
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus, editor_->remove_buttons[2]);
}

// A list another program stored, far longer than the rows a page can lay
// out: the first entries have rows, one row counts the rest, and a word
// removed with its button leaves every other one in the list written. The
// rows of the other words stay as they were.
TEST_F(ListEditorTest, ALongListShowsItsFirstEntriesAndCountsTheRestKeptWhole) {
  const int stored = 20'000;
  show(list_plan("vocabulary"), numbered(stored));
  open_editor();
  const int shown = static_cast<int>(list_rows_shown);
  ASSERT_TRUE(rows_built()) << editor_->rows.size();
  ASSERT_EQ(editor_->rows.size(), list_rows_shown);
  EXPECT_TRUE(shown_titles() == numbered(shown));
  EXPECT_STREQ(adw_action_row_get_subtitle(editor_->link_row), "20000 words or phrases");
  EXPECT_STREQ(gtk_label_get_text(editor_->count_label), "20000 / 100");
  auto last_row = [&] {
    GtkWidget* last = nullptr;
    for (GtkWidget* row : find_widgets(GTK_WIDGET(editor_->group.get()),
                                       [](GtkWidget* w) { return GTK_IS_LIST_BOX_ROW(w); }))
      last = row;
    return last;
  };
  GtkWidget* more = last_row();
  ASSERT_TRUE(ADW_IS_ACTION_ROW(more));
  EXPECT_STREQ(gtk_widget_get_name(more), "vocabulary-more");
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(more)),
               "19800 more words or phrases are not shown");
  EXPECT_EQ(find_widget(more, [](GtkWidget* w) { return GTK_IS_BUTTON(w); }), nullptr);

  const std::vector<Ref<AdwActionRow>> before = editor_->rows;
  g_signal_emit_by_name(editor_->remove_buttons[4], "clicked");
  settle();
  ASSERT_EQ(written_.size(), 1u);
  std::vector<std::string> expected = numbered(stored);
  expected.erase(expected.begin() + 4);
  EXPECT_EQ(written_[0].size(), expected.size());
  EXPECT_TRUE(written_[0] == expected) << "every other word is written, in order";
  const std::vector<std::string> now_shown(expected.begin(), expected.begin() + shown);
  // Rows are built over several turns of the main loop: wait for what is
  // shown, not for a quiet that a slow build may not reach in time.
  EXPECT_TRUE(iterate_until([&] { return shown_titles() == now_shown; }));
  // Only the removed word's row went; the one that came into view is new.
  for (std::size_t i = 0; i + 1 < list_rows_shown; ++i)
    ASSERT_EQ(editor_->rows[i].get(), before[i < 4 ? i : i + 1].get())
        << "row " << i << " was built again";
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(last_row())),
               "19799 more words or phrases are not shown");
  EXPECT_STREQ(gtk_label_get_text(editor_->count_label), "19999 / 100");

  // Once every entry has a row, nothing is counted apart. (Rows beyond the
  // first few that changed follow in later turns of the main loop.)
  set_list_entries(*editor_, numbered(shown + 1));
  auto last_title = [&] {
    return std::string(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(last_row())));
  };
  EXPECT_TRUE(iterate_until([&] {
    return shown_titles() == numbered(shown) &&
           last_title() == "1 more word or phrase is not shown";
  })) << last_title();
  set_list_entries(*editor_, numbered(shown));
  EXPECT_TRUE(iterate_until([&] { return shown_titles() == numbered(shown); }));
  settle();
  EXPECT_EQ(find_widget(GTK_WIDGET(editor_->group.get()),
                        [](GtkWidget* w) {
                          return g_strcmp0(gtk_widget_get_name(w), "vocabulary-more") == 0;
                        }),
            nullptr);
}

// Whatever the change, from the editor or from elsewhere, the rows show the
// first entries of the new list in order, and the count row the rest.
TEST_F(ListEditorTest, EachChangeShowsTheNewListsFirstEntriesInOrder) {
  using List = std::vector<std::string>;
  auto without = [](List list, std::size_t index) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return list;
  };
  auto with = [](List list, std::size_t index, std::string entry) {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    return list;
  };
  const int shown = static_cast<int>(list_rows_shown);
  const struct {
    const char* name;
    List from;
    List to;
  } cases[] = {
      {"the first removed", numbered(5), without(numbered(5), 0)},
      {"the last removed", numbered(5), without(numbered(5), 4)},
      {"the first of two equal removed", {"a", "b", "a"}, {"b", "a"}},
      {"one replaced", numbered(5), {"word1", "x", "word3", "word4", "word5"}},
      {"one put in between", numbered(5), with(numbered(5), 2, "x")},
      {"cut short", numbered(5), numbered(2)},
      {"emptied", numbered(3), {}},
      {"filled", {}, numbered(3)},
      {"a shown one removed from a long list", numbered(shown + 2),
       without(numbered(shown + 2), 7)},
      {"an unshown one removed", numbered(shown + 2), without(numbered(shown + 2), shown + 1)},
      {"put in among the shown of a long list", numbered(shown + 2),
       with(numbered(shown + 2), 3, "x")},
      {"two removed", numbered(6), {"word1", "word3", "word5", "word6"}},
  };
  show(list_plan("vocabulary"), {}, false);
  for (const auto& c : cases)
    for (const bool built_between : {true, false}) {
      SCOPED_TRACE(c.name);
      // The change may come while the rows of the list before are still
      // being built.
      SCOPED_TRACE(built_between ? "rows of the list before built" : "rows of the list before due");
      set_list_entries(*editor_, c.from);
      if (built_between)
        ASSERT_TRUE(rows_built());
      set_list_entries(*editor_, c.to);
      ASSERT_TRUE(rows_built());
      settle();
      const List first(c.to.begin(), c.to.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(c.to.size(), list_rows_shown)));
      EXPECT_EQ(shown_titles(), first);
      EXPECT_EQ(editor_->remove_buttons.size(), first.size());
      GtkWidget* more = find_widget(GTK_WIDGET(editor_->group.get()), [](GtkWidget* w) {
        return g_strcmp0(gtk_widget_get_name(w), "vocabulary-more") == 0;
      });
      EXPECT_EQ(more != nullptr, c.to.size() > list_rows_shown);
      if (more)
        EXPECT_EQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(more)),
                  format_unshown_count(c.to.size() - list_rows_shown));
      // Each row's button removes the entry its row shows.
      if (!first.empty()) {
        written_.clear();
        g_signal_emit_by_name(editor_->remove_buttons.back(), "clicked");
        ASSERT_EQ(written_.size(), 1u);
        EXPECT_EQ(written_[0], list_without_entry(c.to, first.back()));
      }
    }
}

// A long list that arrives, or changes near its top, is built ten rows at
// a time: the changed rows' first ten at once, then ten more in each idle
// turn of the main loop, with the window's input and frames in between,
// until every shown entry has its row. Counted turn by turn, with no clock.
TEST_F(ListEditorTest, ALongListIsBuiltTenRowsAnIdleTurn) {
  using Counts = std::vector<std::size_t>;
  const auto steps = [](std::size_t first, std::size_t last) {
    Counts counts;
    for (std::size_t n = first; n < last; n += 10)
      counts.push_back(n);
    counts.push_back(last);
    return counts;
  };
  const int shown = static_cast<int>(list_rows_shown);
  std::vector<std::string> changed = numbered(20'000);
  changed[95] = "changed";
  const struct {
    const char* name;
    std::vector<std::string> from;
    std::vector<std::string> to;
    Counts built; // the rows after set_list_entries, then after each idle turn
  } cases[] = {
      {"a long list arrives", {}, numbered(20'000), steps(10, list_rows_shown)},
      {"a short one arrives", {}, numbered(25), {10, 20, 25}},
      {"an entry near the top changes", numbered(20'000), changed, steps(105, list_rows_shown)},
      {"the list grows past the shown rows",
       numbered(shown - 3),
       numbered(shown + 40),
       {list_rows_shown}},
  };
  show(list_plan("vocabulary"), {}, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_list_entries(*editor_, c.from);
    ASSERT_TRUE(rows_built());
    settle();
    set_list_entries(*editor_, c.to);
    Counts built{editor_->rows.size()};
    while (editor_->rows_source != 0) {
      // One idle turn: the source that builds the next rows runs, and
      // schedules another while rows are still due.
      const guint due = editor_->rows_source;
      while (editor_->rows_source == due)
        g_main_context_iteration(nullptr, TRUE);
      built.push_back(editor_->rows.size());
      ASSERT_LE(built.size(), list_rows_shown) << "the rows never end";
    }
    EXPECT_EQ(built, c.built);
    EXPECT_EQ(shown_titles(), std::vector<std::string>(
                                  c.to.begin(), c.to.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                   c.to.size(), list_rows_shown))));
  }
}

TEST_F(ListEditorTest, OtherListsHaveNoLimitsAndReadOnlyListsCannotChange) {
  show(list_plan("phrases", false), numbered(100));
  EXPECT_STREQ(gtk_label_get_text(editor_->count_label), "100");
  EXPECT_FALSE(editor_->list_limits.has_value());
  open_editor();
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(editor_->add_row.get())));
  for (GtkWidget* remove : editor_->remove_buttons)
    EXPECT_FALSE(gtk_widget_get_sensitive(remove));
}

TEST_F(ListEditorTest, TheShownListChangesOnlyWhenTheModelGivesItBack) {
  show(list_plan("phrases"), {"a"}, false);
  open_editor();
  type_and_enter(repeat("x", 80));
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_THAT(shown_titles(), ElementsAre("a"));
  set_list_entries(*editor_, {"a"}); // a failed write gives the stored list back
  EXPECT_THAT(shown_titles(), ElementsAre("a"));
  set_list_entries(*editor_, written_[0]);
  EXPECT_THAT(shown_titles(), ElementsAre("a", repeat("x", 80)));
}

} // namespace
} // namespace vesk::test
