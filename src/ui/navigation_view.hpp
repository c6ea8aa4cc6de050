// Navigation pages and the view that stacks them with a history: the stand-in
// for AdwNavigationPage and AdwNavigationView, which libadwaita has from
// version 1.4 on (with 1.4 this file and its users' calls can go).
#pragma once

#include <adwaita.h>

#include <string>
#include <string_view>
#include <vector>

G_BEGIN_DECLS

#define VESK_TYPE_NAVIGATION_PAGE (navigation_page_get_type())
G_DECLARE_DERIVABLE_TYPE(NavigationPage, navigation_page, VESK, NAVIGATION_PAGE, GtkWidget)

struct _NavigationPageClass {
  GtkWidgetClass parent_class;
};

#define VESK_TYPE_NAVIGATION_VIEW (navigation_view_get_type())
G_DECLARE_FINAL_TYPE(NavigationView, navigation_view, VESK, NAVIGATION_VIEW, GtkWidget)

G_END_DECLS

// ---- NavigationPage ---------------------------------------------------------
//
// One page: a single child, a title (shown in the page's header bar when the
// bar has no title widget of its own), an optional tag that finds the page in
// its view, and whether the user may pop it. Properties "child", "title",
// "tag" and "can-pop" (default true), so templates can set them; derived
// classes (StatusPage and the tabs' pages) build on it.

// A new page (floating, as widgets are) showing `child` (may be null).
NavigationPage* navigation_page_new(GtkWidget* child, std::string_view title);
NavigationPage* navigation_page_new_with_tag(GtkWidget* child, std::string_view title,
                                             std::string_view tag);

GtkWidget* navigation_page_get_child(NavigationPage* page);
void navigation_page_set_child(NavigationPage* page, GtkWidget* child);
const char* navigation_page_get_title(NavigationPage* page); // never null
void navigation_page_set_title(NavigationPage* page, std::string_view title);
const char* navigation_page_get_tag(NavigationPage* page); // null when untagged
void navigation_page_set_tag(NavigationPage* page, const char* tag);
bool navigation_page_get_can_pop(NavigationPage* page);
void navigation_page_set_can_pop(NavigationPage* page, bool can_pop);

// ---- NavigationView ---------------------------------------------------------
//
// A stack of pages with a history. Pages live in two places: the pool (pages
// added with navigation_view_add, kept until removed, found by tag) and the
// navigation stack (the history, the last entry visible). A page pushed
// without being added leaves the view when it is popped or replaced away.
//
// The view installs the actions "navigation.pop" (enabled exactly when the
// visible page can be popped) and "navigation.push" (a tag, "s", as for
// navigation_view_push_by_tag), reachable
// from every widget inside it; Alt+Left pops too. When a page becomes
// visible, the first AdwHeaderBar inside it (not inside a nested view) gets a
// back button (style class "back", action "navigation.pop"), shown exactly
// while the page can be popped, and, unless its title is hidden
// (header_bar_set_show_title in toolbar_view.hpp) or it has a title widget,
// the page's title. The read-only property "visible-page" notifies changes.

GtkWidget* navigation_view_new();

// Adds `page` to the pool; the first page added to an empty view becomes its
// visible root page.
void navigation_view_add(NavigationView* view, NavigationPage* page);
// Takes `page` out of the pool; a page on the navigation stack stays there
// until it is popped.
void navigation_view_remove(NavigationView* view, NavigationPage* page);

// Makes `page` the visible page on top of the history. A page already on the
// navigation stack is left where it is (false).
bool navigation_view_push(NavigationView* view, NavigationPage* page);
// The same for the pool or stack page with that tag. Tags are our own
// constants, so a tag no page has is a broken invariant: the program stops.
bool navigation_view_push_by_tag(NavigationView* view, std::string_view tag);

// Pops the visible page when it can be popped (at least two pages on the
// navigation stack and the visible page's can-pop); gives whether it did.
bool navigation_view_pop(NavigationView* view);
// Pops every page above `page` (which must be on the navigation stack).
bool navigation_view_pop_to_page(NavigationView* view, NavigationPage* page);
bool navigation_view_pop_to_tag(NavigationView* view, std::string_view tag);

// Makes `pages` the whole navigation stack, the last one visible (an empty
// list leaves no visible page). Pages that were on the stack and are neither
// in the pool nor in `pages` leave the view.
void navigation_view_replace(NavigationView* view, const std::vector<NavigationPage*>& pages);
// The same by tags of pool pages; unknown tags are skipped.
void navigation_view_replace_with_tags(NavigationView* view, const std::vector<std::string>& tags);

// The page with that tag in the pool or on the stack (borrowed), or null.
NavigationPage* navigation_view_find_page(NavigationView* view, std::string_view tag);
// The visible page (borrowed), or null when the stack is empty.
NavigationPage* navigation_view_get_visible_page(NavigationView* view);
// The page below `page` on the navigation stack (borrowed), or null.
NavigationPage* navigation_view_get_previous_page(NavigationView* view, NavigationPage* page);
// The navigation stack, bottom first (borrowed pointers).
std::vector<NavigationPage*> navigation_view_get_navigation_stack(NavigationView* view);
// Whether the visible page can be popped now.
bool navigation_view_can_pop(NavigationView* view);

// The back button that the view put into the header bar of `page`, or null
// when the page has no header bar or was never visible in a view.
GtkWidget* navigation_page_get_back_button(NavigationPage* page);
