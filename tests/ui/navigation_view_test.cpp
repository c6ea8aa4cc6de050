// The navigation view: pool and history, the navigation actions, the back
// button and title in the visible page's header, and the push helper.
#include "ui/navigation_view.hpp"
#include "ui/toolbar_view.hpp"
#include "ui/ui_helpers.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <map>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class NavigationViewTest : public UiTest {
protected:
  void SetUp() override {
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 600, 400);
    view_ = VESK_NAVIGATION_VIEW(navigation_view_new());
    gtk_window_set_child(window_, GTK_WIDGET(view_));
    g_signal_connect_swapped(view_, "notify::visible-page",
                             G_CALLBACK(+[](int* count) { ++*count; }), &visible_changes_);
    ASSERT_TRUE(present_and_wait(window_));
  }

  // A page framed as pushed pages are: a toolbar view with a header bar.
  NavigationPage* make_page(const std::string& tag) {
    GtkWidget* frame = toolbar_view_new_with_header(gtk_label_new(("content " + tag).c_str()));
    NavigationPage* page = navigation_page_new_with_tag(frame, "Title " + tag, tag);
    pages_[tag] = page;
    return page;
  }

  std::vector<std::string> stack_tags() const {
    std::vector<std::string> tags;
    for (NavigationPage* page : navigation_view_get_navigation_stack(view_))
      tags.emplace_back(navigation_page_get_tag(page));
    return tags;
  }

  std::string visible_tag() const {
    NavigationPage* page = navigation_view_get_visible_page(view_);
    return page ? navigation_page_get_tag(page) : "";
  }

  // Whether the page's back button is shown (its header is that of a
  // visible page; pages never shown have no button).
  static bool back_shown(NavigationPage* page) {
    GtkWidget* back = navigation_page_get_back_button(page);
    return back && gtk_widget_get_visible(back);
  }

  GtkWindow* window_ = nullptr;
  NavigationView* view_ = nullptr;
  std::map<std::string, NavigationPage*> pages_;
  int visible_changes_ = 0;
};

// A script of operations and the stack each leaves.
struct Step {
  const char* operation; // add, remove, push, push-tag, pop, pop-to, replace, can-pop-off
  std::vector<std::string> arguments;
  bool result; // for push, pop and pop-to
  std::vector<std::string> stack;
};

TEST_F(NavigationViewTest, PoolAndHistoryFollowEachOperation) {
  const Step script[] = {
      {"add", {"a"}, true, {"a"}},
      {"add", {"b"}, true, {"a"}},
      {"pop", {}, false, {"a"}},
      {"push-tag", {"b"}, true, {"a", "b"}},
      {"push-tag", {"b"}, false, {"a", "b"}},
      {"push-tag", {"unknown"}, false, {"a", "b"}},
      {"push", {"c"}, true, {"a", "b", "c"}},
      {"push", {"d"}, true, {"a", "b", "c", "d"}},
      {"pop", {}, true, {"a", "b", "c"}},
      {"pop-to", {"a"}, true, {"a"}},
      {"pop-to", {"a"}, false, {"a"}},
      {"replace", {"e", "b"}, true, {"e", "b"}},
      {"pop", {}, true, {"e"}},
      {"replace", {}, true, {}},
      {"pop", {}, false, {}},
      {"replace", {"b", "a"}, true, {"b", "a"}},
      {"can-pop-off", {"a"}, true, {"b", "a"}},
      {"pop", {}, false, {"b", "a"}},
      {"remove", {"a"}, true, {"b", "a"}},
  };
  for (const char* tag : {"a", "b", "c", "d", "e"})
    make_page(tag);
  for (const Step& step : script) {
    const std::string name = step.operation;
    SCOPED_TRACE(name + " " + (step.arguments.empty() ? "" : step.arguments.front()));
    bool result = true;
    if (name == "add") {
      navigation_view_add(view_, pages_[step.arguments[0]]);
    } else if (name == "remove") {
      navigation_view_remove(view_, pages_[step.arguments[0]]);
    } else if (name == "push") {
      result = navigation_view_push(view_, pages_[step.arguments[0]]);
    } else if (name == "push-tag") {
      result = navigation_view_push_by_tag(view_, step.arguments[0]);
    } else if (name == "pop") {
      result = navigation_view_pop(view_);
    } else if (name == "pop-to") {
      result = navigation_view_pop_to_tag(view_, step.arguments[0]);
    } else if (name == "replace") {
      std::vector<NavigationPage*> pages;
      for (const std::string& tag : step.arguments)
        pages.push_back(pages_[tag]);
      navigation_view_replace(view_, pages);
    } else if (name == "can-pop-off") {
      navigation_page_set_can_pop(pages_[step.arguments[0]], false);
    }
    EXPECT_EQ(result, step.result);
    EXPECT_THAT(stack_tags(), ElementsAreArray(step.stack));
    EXPECT_EQ(visible_tag(), step.stack.empty() ? "" : step.stack.back());
    NavigationPage* visible = navigation_view_get_visible_page(view_);
    if (visible) {
      GtkWidget* stack = gtk_widget_get_first_child(GTK_WIDGET(view_));
      EXPECT_EQ(GTK_WIDGET(visible), gtk_stack_get_visible_child(GTK_STACK(stack)));
    }
  }
}

TEST_F(NavigationViewTest, PagesOutsideThePoolLeaveWhenPoppedOrReplaced) {
  NavigationPage* root = make_page("root");
  navigation_view_add(view_, root);
  NavigationPage* pushed = make_page("pushed");
  GWeakRef weak;
  g_weak_ref_init(&weak, pushed);
  ASSERT_TRUE(navigation_view_push(view_, pushed));
  EXPECT_EQ(gtk_widget_get_ancestor(GTK_WIDGET(pushed), VESK_TYPE_NAVIGATION_VIEW),
            GTK_WIDGET(view_));
  ASSERT_TRUE(navigation_view_pop(view_));
  settle();
  EXPECT_EQ(g_weak_ref_get(&weak), nullptr) << "a popped page outside the pool stayed alive";
  EXPECT_EQ(navigation_view_find_page(view_, "pushed"), nullptr);

  NavigationPage* replaced = make_page("replaced");
  g_weak_ref_set(&weak, replaced);
  navigation_view_replace(view_, {root, replaced});
  navigation_view_replace(view_, {root});
  settle();
  EXPECT_EQ(g_weak_ref_get(&weak), nullptr) << "a replaced page outside the pool stayed alive";
  g_weak_ref_clear(&weak);
  EXPECT_EQ(navigation_view_find_page(view_, "root"), root);
}

TEST_F(NavigationViewTest, VisiblePageNotifiesOnlyOnChange) {
  NavigationPage* a = make_page("a");
  NavigationPage* b = make_page("b");
  navigation_view_add(view_, a);
  EXPECT_EQ(visible_changes_, 1);
  navigation_view_add(view_, b);
  EXPECT_EQ(visible_changes_, 1);
  navigation_view_push(view_, b);
  EXPECT_EQ(visible_changes_, 2);
  navigation_view_replace(view_, {a, b});
  EXPECT_EQ(visible_changes_, 2);
  navigation_view_pop(view_);
  EXPECT_EQ(visible_changes_, 3);
  GObject* read = nullptr;
  g_object_get(view_, "visible-page", &read, nullptr);
  EXPECT_EQ(read, G_OBJECT(a));
  g_clear_object(&read);
}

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
  EXPECT_TRUE(gtk_widget_get_mapped(back));
  EXPECT_TRUE(gtk_widget_has_css_class(back, "back"));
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
  navigation_page_set_can_pop(c, false);
  settle();
  EXPECT_FALSE(back_shown(c));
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

TEST_F(NavigationViewTest, HeaderShowsThePageTitleUnlessHidden) {
  NavigationPage* a = make_page("a");
  navigation_view_add(view_, a);
  NavigationPage* b = make_page("b");
  navigation_view_push(view_, b);
  settle();
  auto titles_of = [](NavigationPage* page) {
    GtkWidget* header =
        find_widget(GTK_WIDGET(page), [](GtkWidget* w) { return ADW_IS_HEADER_BAR(w); });
    GtkWidget* title = adw_header_bar_get_title_widget(ADW_HEADER_BAR(header));
    return title && ADW_IS_WINDOW_TITLE(title)
               ? std::string(adw_window_title_get_title(ADW_WINDOW_TITLE(title)))
               : std::string("(none)");
  };
  EXPECT_EQ(titles_of(b), "Title b");
  navigation_page_set_title(b, "Vocabulary");
  EXPECT_EQ(titles_of(b), "Vocabulary");

  // An untitled header, as the wizard's pages have: no title, still a way back.
  GtkWidget* frame = toolbar_view_new();
  GtkWidget* bar = adw_header_bar_new();
  header_bar_set_show_title(ADW_HEADER_BAR(bar), false);
  toolbar_view_add_top_bar(VESK_TOOLBAR_VIEW(frame), bar);
  toolbar_view_set_content(VESK_TOOLBAR_VIEW(frame), gtk_label_new("step"));
  NavigationPage* step = navigation_page_new_with_tag(frame, "Step", "step");
  navigation_view_push(view_, step);
  settle();
  EXPECT_FALSE(header_bar_get_show_title(ADW_HEADER_BAR(bar)));
  EXPECT_EQ(titles_of(step), "(none)");
  const auto texts = label_texts(bar);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Step"), 0);
  EXPECT_TRUE(back_shown(step));

  header_bar_set_show_title(ADW_HEADER_BAR(bar), true);
  EXPECT_TRUE(header_bar_get_show_title(ADW_HEADER_BAR(bar)));
  EXPECT_EQ(adw_header_bar_get_title_widget(ADW_HEADER_BAR(bar)), nullptr);
}

TEST_F(NavigationViewTest, PushHelperFindsTheNearestView) {
  NavigationPage* root = make_page("root");
  GtkWidget* button = gtk_button_new_with_label("Open");
  toolbar_view_set_content(VESK_TOOLBAR_VIEW(navigation_page_get_child(root)), button);
  navigation_view_add(view_, root);
  EXPECT_TRUE(push_page_onto_nearest_navigation_view(button, make_page("list")));
  EXPECT_THAT(stack_tags(), ElementsAre("root", "list"));

  GtkWidget* outside = g_object_ref_sink(gtk_button_new());
  NavigationPage* orphan =
      VESK_NAVIGATION_PAGE(g_object_ref_sink(navigation_page_new(nullptr, "x")));
  EXPECT_FALSE(push_page_onto_nearest_navigation_view(outside, orphan));
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(orphan)), nullptr);
  EXPECT_THAT(stack_tags(), ElementsAre("root", "list"));
  g_object_unref(orphan);
  g_object_unref(outside);
}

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
