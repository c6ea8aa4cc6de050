// The navigation view: pool and history, the navigation actions, the back
// button and title in the visible page's header, and the push helper.
#include "ui/navigation_view.hpp"
#include "ui/toolbar_view.hpp"
#include "ui/ui_helpers.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <map>
#include <optional>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Drives a navigation view inside a presented window and checks that its pool of pages, its
// history and the page it shows stay in step. SetUp builds an empty view and starts counting
// visible-page notifications, and the tests then make tagged pages and hand them to the view.
// State is read back as tags, so the stack reads from the root to the visible page and
// expectations compare plain strings. Tests that need to know when a page is released watch it
// through a weak reference. Many checks on shown widgets follow a call to settle().
class NavigationViewTest : public UiTest {
protected:
  void SetUp() override {
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 600, 400);
    view_ = VESK_NAVIGATION_VIEW(navigation_view_new());
    gtk_window_set_child(window_, GTK_WIDGET(view_));
    // The counter is attached while the view is still empty, so the first page a test adds already
    // counts as one change. It sits in an optional because the view it watches exists only from
    // SetUp on.
    visible_changes_.emplace(view_, "visible-page");
    ASSERT_TRUE(present_and_wait(window_));
  }

  // A page framed as pushed pages are: a toolbar view with a header bar.
  NavigationPage* make_page(const std::string& tag) {
    GtkWidget* frame = toolbar_view_new_with_header(gtk_label_new(("content " + tag).c_str()));
    NavigationPage* page = navigation_page_new_with_tag(frame, "Title " + tag, tag);
    // The map stores a bare pointer and takes no reference. Once the view lets go of a page that
    // nothing else holds, its entry dangles and must not be used again.
    pages_[tag] = page;
    return page;
  }

  // Returns the history with the root first and the visible page last. Pages that are only in the
  // pool do not appear here.
  std::vector<std::string> stack_tags() const {
    std::vector<std::string> tags;
    for (NavigationPage* page : navigation_view_get_navigation_stack(view_))
      tags.emplace_back(navigation_page_get_tag(page));
    return tags;
  }

  // An empty string stands for "no visible page", which lets an emptied history be compared like
  // any other state.
  std::string visible_tag() const {
    NavigationPage* page = navigation_view_get_visible_page(view_);
    return page ? navigation_page_get_tag(page) : "";
  }

  // Whether the page's back button is shown (its header is that of a
  // visible page; pages never shown have no button).
  static bool back_shown(NavigationPage* page) {
    // The button may be null for a page that was never shown, so that case is tested before asking
    // for visibility. The flag read is the button's own; it does not tell whether its ancestors
    // are shown.
    GtkWidget* back = navigation_page_get_back_button(page);
    return back && gtk_widget_get_visible(back);
  }

  GtkWindow* window_ = nullptr;
  NavigationView* view_ = nullptr;
  std::map<std::string, NavigationPage*> pages_;
  std::optional<NotifyCount> visible_changes_;
};

// A script of operations and the stack each leaves. The switch over the
// operations has no default, so an operation the script names but the loop
// does not run fails the build.
enum class Op { Add, Remove, Push, PushTag, Pop, PopTo, Replace, CanPopOff };

// One row of the script: the operation, the tags it works on, the value it must return and the
// history it must leave, root first.
struct Step {
  Op operation;
  std::vector<std::string> arguments;
  // Operations that return nothing list true here, because the loop starts each step with true and
  // leaves it alone for them.
  bool result; // for push, pop and pop-to
  std::vector<std::string> stack;
};

// Plays one script on a single view, so each row starts from the state the row before it left.
// After each step the return value, the stack, the visible page and the shown child are compared
// together.
TEST_F(NavigationViewTest, PoolAndHistoryFollowEachOperation) {
  // Adding "a" to the empty view also shows it, while adding "b" only fills the pool. Pushing a
  // page already in the history fails and changes nothing: with a, b, c, d stacked, pushing "c"
  // returns false. The last page cannot be popped, yet replacing with an empty list does clear the
  // history. Removing "a" at the end takes it out of the pool but leaves b, a stacked.
  const Step script[] = {
      {Op::Add, {"a"}, true, {"a"}},
      {Op::Add, {"b"}, true, {"a"}},
      {Op::Pop, {}, false, {"a"}},
      {Op::PushTag, {"b"}, true, {"a", "b"}},
      {Op::PushTag, {"b"}, false, {"a", "b"}},
      {Op::Push, {"c"}, true, {"a", "b", "c"}},
      {Op::Push, {"d"}, true, {"a", "b", "c", "d"}},
      {Op::Push, {"c"}, false, {"a", "b", "c", "d"}},
      {Op::Pop, {}, true, {"a", "b", "c"}},
      {Op::PopTo, {"a"}, true, {"a"}},
      {Op::PopTo, {"a"}, false, {"a"}},
      {Op::Replace, {"e", "b"}, true, {"e", "b"}},
      {Op::Pop, {}, true, {"e"}},
      {Op::Replace, {}, true, {}},
      {Op::Pop, {}, false, {}},
      {Op::Replace, {"b", "a"}, true, {"b", "a"}},
      {Op::CanPopOff, {"a"}, true, {"b", "a"}},
      {Op::Pop, {}, false, {"b", "a"}},
      {Op::Remove, {"a"}, true, {"b", "a"}},
  };
  // The pages "c", "d" and "e" never enter the pool, so the view lets go of them when they are
  // popped or replaced away. A new row must not name them after that point, as their pointers may
  // be stale; "a" and "b" are held by the pool until the final removal.
  for (const char* tag : {"a", "b", "c", "d", "e"})
    make_page(tag);
  for (std::size_t index = 0; index < std::size(script); ++index) {
    const Step& step = script[index];
    // Steps are numbered from 1 in failure messages, so "step 4" is the fourth row of the script.
    SCOPED_TRACE("step " + std::to_string(index + 1));
    bool result = true;
    switch (step.operation) {
    case Op::Add:
      navigation_view_add(view_, pages_[step.arguments[0]]);
      break;
    case Op::Remove:
      navigation_view_remove(view_, pages_[step.arguments[0]]);
      break;
    case Op::Push:
      result = navigation_view_push(view_, pages_[step.arguments[0]]);
      break;
    case Op::PushTag:
      result = navigation_view_push_by_tag(view_, step.arguments[0]);
      break;
    case Op::Pop:
      result = navigation_view_pop(view_);
      break;
    case Op::PopTo:
      result = navigation_view_pop_to_tag(view_, step.arguments[0]);
      break;
    case Op::Replace: {
      // The order of the arguments becomes the order of the history, so {"e", "b"} makes "e" the
      // root and "b" the visible page.
      std::vector<NavigationPage*> pages;
      for (const std::string& tag : step.arguments)
        pages.push_back(pages_[tag]);
      navigation_view_replace(view_, pages);
      break;
    }
    case Op::CanPopOff:
      navigation_page_set_can_pop(pages_[step.arguments[0]], false);
      break;
    }
    EXPECT_EQ(result, step.result);
    EXPECT_THAT(stack_tags(), ElementsAreArray(step.stack));
    // The empty case is split off because back() on an empty vector is undefined.
    EXPECT_EQ(visible_tag(), step.stack.empty() ? "" : step.stack.back());
    // The visible page is the one child the view shows.
    NavigationPage* visible = navigation_view_get_visible_page(view_);
    settle();
    // Child visibility is the flag a parent sets to choose which children it draws. Other pages
    // may still be children of the view, but they must have this flag off.
    std::vector<GtkWidget*> shown;
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view_)); child;
         child = gtk_widget_get_next_sibling(child))
      if (gtk_widget_get_child_visible(child))
        shown.push_back(child);
    EXPECT_EQ(shown,
              visible ? std::vector<GtkWidget*>{GTK_WIDGET(visible)} : std::vector<GtkWidget*>{});
  }
}

// A tag is our own constant: pushing one no page has is a fault in the
// program, never a quiet no-op, whether called or activated.
TEST_F(NavigationViewTest, PushingAnUnknownTagStopsTheProgram) {
  // The threadsafe style runs the death test in a freshly started copy of the test program instead
  // of a bare fork, which matters because GTK may already have threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  navigation_view_add(view_, make_page("a"));
  EXPECT_DEATH(navigation_view_push_by_tag(view_, "unknown"),
               "navigation push of a tag no page of the view has");
  EXPECT_DEATH(gtk_widget_activate_action(GTK_WIDGET(view_), "navigation.push", "s", "unknown"),
               "navigation push of a tag no page of the view has");
  // The fatal calls ran in child processes, so this process still has its view, with "a"
  // untouched.
  EXPECT_EQ(visible_tag(), "a");
}

// The view is the sole owner of a page that is pushed without being added, so leaving the history
// must free it. A pooled page such as the root survives the same operations.
TEST_F(NavigationViewTest, PagesOutsideThePoolLeaveWhenPoppedOrReplaced) {
  NavigationPage* root = make_page("root");
  navigation_view_add(view_, root);
  NavigationPage* pushed = make_page("pushed");
  // The weak reference is taken before the push and does not keep the page alive, so it reads null
  // once the view drops the last reference.
  WeakRef<NavigationPage> weak(pushed);
  ASSERT_TRUE(navigation_view_push(view_, pushed));
  EXPECT_EQ(gtk_widget_get_ancestor(GTK_WIDGET(pushed), VESK_TYPE_NAVIGATION_VIEW),
            GTK_WIDGET(view_));
  ASSERT_TRUE(navigation_view_pop(view_));
  settle();
  EXPECT_FALSE(weak.get()) << "a popped page outside the pool stayed alive";
  EXPECT_EQ(navigation_view_find_page(view_, "pushed"), nullptr);

  NavigationPage* replaced = make_page("replaced");
  weak.reset(replaced);
  // The first replace puts the new page on top of the root and the second leaves it out. The root
  // is in both lists and in the pool, so it must remain findable afterwards.
  navigation_view_replace(view_, {root, replaced});
  navigation_view_replace(view_, {root});
  settle();
  EXPECT_FALSE(weak.get()) << "a replaced page outside the pool stayed alive";
  EXPECT_EQ(navigation_view_find_page(view_, "root"), root);
}

// The count follows the page on top, not the number of operations. Adding "a" gives 1, adding "b"
// to the pool keeps 1 and pushing "b" gives 2. Replacing with a, b leaves "b" on top, so it stays
// 2, and popping back to "a" gives 3. The counts are read without settling, so the notifications
// must arrive during the calls.
TEST_F(NavigationViewTest, VisiblePageNotifiesOnlyOnChange) {
  NavigationPage* a = make_page("a");
  NavigationPage* b = make_page("b");
  navigation_view_add(view_, a);
  EXPECT_EQ(visible_changes_->count(), 1);
  navigation_view_add(view_, b);
  EXPECT_EQ(visible_changes_->count(), 1);
  navigation_view_push(view_, b);
  EXPECT_EQ(visible_changes_->count(), 2);
  navigation_view_replace(view_, {a, b});
  EXPECT_EQ(visible_changes_->count(), 2);
  navigation_view_pop(view_);
  EXPECT_EQ(visible_changes_->count(), 3);
  // g_object_get hands out a new reference for an object property, so it has to be released after
  // the comparison.
  GObject* read = nullptr;
  g_object_get(view_, "visible-page", &read, nullptr);
  EXPECT_EQ(read, G_OBJECT(a));
  g_clear_object(&read);
}

// All three pages go into the pool, so a popped page stays alive and its pointer can still be
// used. The test goes through the actions and the button rather than calling push and pop
// directly.
TEST_F(NavigationViewTest, BackButtonAndActionsFollowWhetherThePageCanPop) {
  NavigationPage* a = make_page("a");
  NavigationPage* b = make_page("b");
  NavigationPage* c = make_page("c");
  navigation_view_add(view_, a);
  navigation_view_add(view_, b);
  navigation_view_add(view_, c);
  settle();
  EXPECT_FALSE(back_shown(a)) << "the root page offered a way back";

  // "navigation.push" with a tag, from inside the visible page.
  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(a), "navigation.push", "s", "b"));
  EXPECT_EQ(visible_tag(), "b");
  settle();
  GtkWidget* back = navigation_page_get_back_button(b);
  ASSERT_NE(back, nullptr);
  // Mapped is stricter than visible: the button and its ancestors must all really be on screen.
  EXPECT_TRUE(gtk_widget_get_mapped(back));
  EXPECT_TRUE(gtk_widget_has_css_class(back, "back"));
  // The button carries no handler the test relies on; its action name ties it to the pop action,
  // so disabling that action also makes the button insensitive.
  EXPECT_STREQ(gtk_actionable_get_action_name(GTK_ACTIONABLE(back)), "navigation.pop");
  EXPECT_TRUE(gtk_widget_is_sensitive(back));
  AdwHeaderBar* header =
      ADW_HEADER_BAR(find_widget(GTK_WIDGET(b), [](GtkWidget* w) { return ADW_IS_HEADER_BAR(w); }));
  EXPECT_TRUE(gtk_widget_is_ancestor(back, GTK_WIDGET(header)));

  // The back button pops.
  gtk_widget_activate(back);
  settle();
  EXPECT_EQ(visible_tag(), "a");

  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(a), "navigation.push", "s", "c"));
  // The flag changes while "c" is already the visible page, so the view has to react to the change
  // and not just read it at push time.
  navigation_page_set_can_pop(c, false);
  settle();
  EXPECT_FALSE(back_shown(c));
  // The history holds a, c at this point, so the refusal comes from the page's flag and not from a
  // lack of pages.
  EXPECT_FALSE(navigation_view_can_pop(view_));
  // GTK reports a disabled action as found, so only the outcome tells.
  gtk_widget_activate_action(GTK_WIDGET(c), "navigation.pop", nullptr);
  EXPECT_EQ(visible_tag(), "c") << "a page that may not be popped was popped";
  // The disabled action makes the (hidden) back button insensitive too.
  EXPECT_FALSE(gtk_widget_get_sensitive(navigation_page_get_back_button(c)));

  navigation_page_set_can_pop(c, true);
  settle();
  EXPECT_TRUE(back_shown(c));
  EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(c), "navigation.pop", nullptr));
  EXPECT_EQ(visible_tag(), "a");
}

// A page whose content is rebuilt shows a new header bar: the way back goes
// into that bar, once, and the old bar's button is not reported.
TEST_F(NavigationViewTest, BackButtonFollowsTheHeaderBarThePageShows) {
  // The bar is looked up afresh on each call, so after a rebuild this returns the new bar.
  auto bar_of = [](NavigationPage* page) {
    return find_widget(GTK_WIDGET(page), [](GtkWidget* w) { return ADW_IS_HEADER_BAR(w); });
  };
  // Counting by style class over the whole page would show a second button left behind by an
  // earlier showing.
  auto back_buttons_in = [](GtkWidget* root) {
    return find_widgets(
               root,
               [](GtkWidget* w) { return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "back"); })
        .size();
  };
  navigation_view_add(view_, make_page("a"));
  NavigationPage* b = make_page("b");
  navigation_view_add(view_, b); // kept by the pool while popped
  navigation_view_push(view_, b);
  settle();
  GtkWidget* first_bar = bar_of(b);
  ASSERT_NE(navigation_page_get_back_button(b), nullptr);
  EXPECT_TRUE(gtk_widget_is_ancestor(navigation_page_get_back_button(b), first_bar));

  // A weak reference is used because the button is expected to be freed with its bar, and a plain
  // pointer could not be checked after that.
  WeakRef<GtkWidget> old_button(navigation_page_get_back_button(b));
  navigation_page_set_child(b, toolbar_view_new_with_header(gtk_label_new("rebuilt")));
  EXPECT_FALSE(old_button.get()) << "the old bar's button outlived its bar";
  EXPECT_EQ(navigation_page_get_back_button(b), nullptr) << "the new bar has no button yet";
  // Popping and pushing makes the page visible again, which is when the new bar gets its button.
  ASSERT_TRUE(navigation_view_pop(view_));
  ASSERT_TRUE(navigation_view_push(view_, b));
  settle();
  GtkWidget* back = navigation_page_get_back_button(b);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(gtk_widget_is_ancestor(back, bar_of(b)));
  EXPECT_TRUE(gtk_widget_get_visible(back));
  EXPECT_EQ(back_buttons_in(GTK_WIDGET(b)), 1u);
  // Showing the page again reuses its button.
  ASSERT_TRUE(navigation_view_pop(view_));
  ASSERT_TRUE(navigation_view_push(view_, b));
  // The same pointer must come back: a bar that already has its button does not get a new one.
  EXPECT_EQ(navigation_page_get_back_button(b), back);
  EXPECT_EQ(back_buttons_in(GTK_WIDGET(b)), 1u);
}

TEST_F(NavigationViewTest, HeaderShowsThePageTitleUnlessHidden) {
  NavigationPage* a = make_page("a");
  navigation_view_add(view_, a);
  NavigationPage* b = make_page("b");
  navigation_view_push(view_, b);
  settle();
  // Returns "(none)" when the bar has no window title widget, which keeps that case apart from a
  // title that is empty.
  auto titles_of = [](NavigationPage* page) {
    GtkWidget* header =
        find_widget(GTK_WIDGET(page), [](GtkWidget* w) { return ADW_IS_HEADER_BAR(w); });
    GtkWidget* title = adw_header_bar_get_title_widget(ADW_HEADER_BAR(header));
    return title && ADW_IS_WINDOW_TITLE(title)
               ? std::string(adw_window_title_get_title(ADW_WINDOW_TITLE(title)))
               : std::string("(none)");
  };
  EXPECT_EQ(titles_of(b), "Title b");
  // The header is read straight after the change, with no settling, so the title must reach it
  // during the call.
  navigation_page_set_title(b, "Vocabulary");
  EXPECT_EQ(titles_of(b), "Vocabulary");

  // An untitled header, as the wizard's pages have: no title, still a way back.
  GtkWidget* frame = toolbar_view_new();
  GtkWidget* bar = adw_header_bar_new();
  // The title is switched off before the page is pushed, so showing the page must leave that
  // choice in place.
  header_bar_set_show_title(ADW_HEADER_BAR(bar), false);
  toolbar_view_add_top_bar(VESK_TOOLBAR_VIEW(frame), bar);
  toolbar_view_set_content(VESK_TOOLBAR_VIEW(frame), gtk_label_new("step"));
  NavigationPage* step = navigation_page_new_with_tag(frame, "Step", "step");
  navigation_view_push(view_, step);
  settle();
  EXPECT_FALSE(header_bar_get_show_title(ADW_HEADER_BAR(bar)));
  EXPECT_EQ(titles_of(step), "(none)");
  // The title widget alone does not settle it, since a header bar can draw a title by other means.
  // Searching the labels in the bar proves that "Step" appears nowhere.
  const auto texts = label_texts(bar);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Step"), 0);
  EXPECT_TRUE(back_shown(step));

  header_bar_set_show_title(ADW_HEADER_BAR(bar), true);
  EXPECT_TRUE(header_bar_get_show_title(ADW_HEADER_BAR(bar)));
  // Switching the title on again must leave no custom title widget behind.
  EXPECT_EQ(adw_header_bar_get_title_widget(ADW_HEADER_BAR(bar)), nullptr);
}

TEST_F(NavigationViewTest, PushHelperFindsTheNearestView) {
  NavigationPage* root = make_page("root");
  GtkWidget* button = gtk_button_new_with_label("Open");
  // The frame from make_page is a toolbar view; replacing its content puts the button inside the
  // page, from where the helper can find the view above it.
  toolbar_view_set_content(VESK_TOOLBAR_VIEW(navigation_page_get_child(root)), button);
  navigation_view_add(view_, root);
  EXPECT_TRUE(push_page_onto_nearest_navigation_view(button, make_page("list")));
  EXPECT_THAT(stack_tags(), ElementsAre("root", "list"));

  // Neither widget gets a parent, so the test sinks their floating references and owns both. That
  // keeps the orphan valid after the refused push, which must leave it without a parent.
  GtkWidget* outside = g_object_ref_sink(gtk_button_new());
  NavigationPage* orphan =
      VESK_NAVIGATION_PAGE(g_object_ref_sink(navigation_page_new(nullptr, "x")));
  EXPECT_FALSE(push_page_onto_nearest_navigation_view(outside, orphan));
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(orphan)), nullptr);
  EXPECT_THAT(stack_tags(), ElementsAre("root", "list"));
  g_object_unref(orphan);
  g_object_unref(outside);
}

// Pages nested in the view's template behave like added ones: the first becomes visible and the
// second waits in the pool. The second has no id, so it is looked up by its tag.
TEST_F(NavigationViewTest, PagesAndViewsBuildFromTemplates) {
  const char* ui = R"(<interface>
    <object class="NavigationView" id="view">
      <child>
        <object class="NavigationPage" id="first">
          <property name="title">First</property>
          <property name="tag">first</property>
          <child><object class="GtkLabel"/></child>
        </object>
      </child>
      <child>
        <object class="NavigationPage">
          <property name="title">Second</property>
          <property name="tag">second</property>
          <property name="can-pop">false</property>
        </object>
      </child>
    </object>
  </interface>)";
  // The builder finds classes by name, so the view's type must be registered before the text is
  // parsed.
  g_type_ensure(VESK_TYPE_NAVIGATION_VIEW);
  auto builder = adopt(gtk_builder_new_from_string(ui, -1));
  auto* view = VESK_NAVIGATION_VIEW(gtk_builder_get_object(builder, "view"));
  auto* first = VESK_NAVIGATION_PAGE(gtk_builder_get_object(builder, "first"));
  EXPECT_EQ(navigation_view_get_visible_page(view), first);
  EXPECT_TRUE(GTK_IS_LABEL(navigation_page_get_child(first)));
  NavigationPage* second = navigation_view_find_page(view, "second");
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(navigation_page_get_can_pop(second));
  EXPECT_STREQ(navigation_page_get_title(second), "Second");
  g_object_ref_sink(view);
  g_object_unref(view);
}

} // namespace
} // namespace vesk::test
