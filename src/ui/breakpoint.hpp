// A width breakpoint for windows: the stand-in for AdwBreakpoint and
// AdwBreakpointBin, which libadwaita has from version 1.4 on (with 1.4 this
// file and its users' calls can go). A BreakpointBin holds one child; after
// each allocation it compares its width with a maximum in sp and, when the
// answer changed, reports it from an idle, where widgets may be changed.
#pragma once

#include <adwaita.h>

#include <functional>

G_BEGIN_DECLS

#define VESK_TYPE_BREAKPOINT_BIN (breakpoint_bin_get_type())
G_DECLARE_FINAL_TYPE(BreakpointBin, breakpoint_bin, VESK, BREAKPOINT_BIN, GtkWidget)

G_END_DECLS

// Whether a width of `width_px` pixels is at most `max_width_sp` sp: an sp is
// gtk-xft-dpi / 98304 pixels (a text scale of 1 at 96 dpi); a dpi of 0 or
// less, GTK's "unset", counts as 98304. Pure.
bool breakpoint_matches(int width_px, int max_width_sp, int xft_dpi);

// A new bin (floating) with no child and no breakpoint. Property "child",
// so templates can set it. Like AdwBreakpointBin it asks for no minimum
// width of its own beyond its size request (width-request): its child gets
// at least the child's minimum and is clipped, so that the window around
// it can shrink below the wide layout's minimum and reach the breakpoint.
// Its height is the child's at the width it is given.
GtkWidget* breakpoint_bin_new();
GtkWidget* breakpoint_bin_get_child(BreakpointBin* bin); // borrowed, may be null
void breakpoint_bin_set_child(BreakpointBin* bin, GtkWidget* child);

// Watches "max-width: {max_width_sp}sp": `changed` runs with true once the
// width is at most that (re-read after every allocation and whenever
// gtk-xft-dpi changes), and with false once it is wider again. The bin
// starts out as not matching, so a first allocation at or below the width
// reports true and a wider one reports nothing. A second call replaces the
// first. Main thread.
void breakpoint_bin_set_breakpoint(BreakpointBin* bin, int max_width_sp,
                                   std::function<void(bool matches)> changed);
// Whether the breakpoint applies as last reported.
bool breakpoint_bin_get_matches(BreakpointBin* bin);

// The main window's narrow layout: while the bin matches, the view switcher
// leaves the header bar, which then shows `narrow_title` (floating: the
// breakpoint takes it), and the bottom bar is revealed; otherwise the
// reverse. Main thread.
void install_view_switcher_breakpoint(BreakpointBin* bin, AdwHeaderBar* header_bar,
                                      AdwViewSwitcher* view_switcher, GtkWidget* narrow_title,
                                      AdwViewSwitcherBar* view_switcher_bar);
