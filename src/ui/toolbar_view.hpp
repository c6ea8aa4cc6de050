// A content widget between top and bottom bars: the stand-in for
// AdwToolbarView, which libadwaita has from version 1.4 on, plus the
// "show-title" switch of AdwHeaderBar that arrived with it.
#pragma once

#include <adwaita.h>

#include <vector>

G_BEGIN_DECLS

#define VESK_TYPE_TOOLBAR_VIEW (toolbar_view_get_type())
G_DECLARE_FINAL_TYPE(ToolbarView, toolbar_view, VESK, TOOLBAR_VIEW, GtkWidget)

G_END_DECLS

// How the view draws its bars. Flat (the default, as in libadwaita 1.4)
// gives header bars the style class "flat": no background of their own and
// no line under them. Raised leaves them as the theme draws them.
enum class ToolbarStyle { Flat, Raised };

// A vertical box: the top bars in the order added, the content (made to
// expand vertically), the bottom bars. In templates, <child type="top">,
// <child type="bottom"> and a plain <child> (or the "content" property).
GtkWidget* toolbar_view_new();
// A view with a new AdwHeaderBar as its only top bar and `content` (may be
// null) as its content: the usual frame of a pushed page.
GtkWidget* toolbar_view_new_with_header(GtkWidget* content);

void toolbar_view_add_top_bar(ToolbarView* view, GtkWidget* bar);
void toolbar_view_add_bottom_bar(ToolbarView* view, GtkWidget* bar);
// Removes a top or bottom bar; other widgets are left alone.
void toolbar_view_remove(ToolbarView* view, GtkWidget* bar);
std::vector<GtkWidget*> toolbar_view_get_top_bars(ToolbarView* view);
std::vector<GtkWidget*> toolbar_view_get_bottom_bars(ToolbarView* view);

GtkWidget* toolbar_view_get_content(ToolbarView* view); // borrowed, may be null
void toolbar_view_set_content(ToolbarView* view, GtkWidget* content);

ToolbarStyle toolbar_view_get_top_bar_style(ToolbarView* view);
void toolbar_view_set_top_bar_style(ToolbarView* view, ToolbarStyle style);

// Whether the header bar shows a title. Hiding it puts an empty title widget
// in the bar, so neither the window title nor a navigation page's title
// appears there; showing it again takes that widget out. A bar shows its
// title unless it was hidden here.
void header_bar_set_show_title(AdwHeaderBar* bar, bool show);
bool header_bar_get_show_title(AdwHeaderBar* bar);
