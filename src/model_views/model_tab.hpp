// The Model tab's content: one BackendPage per installed provider, filled
// from the controller's view of it (overview, services, its own settings by
// category), re-rendered in place while keeping the user's place in it.
// Main thread only.
#pragma once

#include "backends/backend_controller.hpp"
#include "model_views/model_tab_values.hpp"
#include "model_views/provider_pages.hpp"
#include "model_views/provider_pages_controller.hpp"
#include "platform-core/glib_ptr.hpp"
#include "ui/backend_page.hpp"
#include "ui/navigation_view.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Where the user was on a page: the focused setting row, by its key among
// the page's own rows or, in a group that moved onto the page (the Language
// group), that group's row itself, which outlives the page's renders; and,
// for an entry row, its text and cursor position.
struct SettingFocus {
  std::string key; // empty for a moved group's row
  std::optional<std::string> text;
  std::int32_t position = 0; // only with `text`
  WeakRef<GtkWidget> moved_row;
};

// What a page is filled with besides its provider's entry.
struct ProviderPageContext {
  // What the page shows as being applied; none when nothing is.
  std::optional<PendingApplyView> pending;
  // Whether the Model tab shows this provider: then the family groups that
  // accept its family move onto its page.
  bool shown = false;
  std::vector<FamilyGroup> family_groups;
  // The header's refresh inspects the provider over `controller`; the
  // rows' edits go to `owner`. Both are held weakly.
  std::weak_ptr<BackendController> controller;
  std::weak_ptr<ProviderPageOwner> owner;
};

// Builds the page's groups, title, header button and "backend" action group
// afresh from `view` and `context`. Building reports no change. Gives the
// editable setting rows it built, for the page's owner to keep.
SettingRows fill_backend_page(BackendPage* page, const ProviderEntryView& view,
                              const ProviderPageContext& context);

// The setting row of the package's page in `pages` that holds the focus of
// the window `navigation` sits in (a row of one of `family_groups` when the
// page carries it), or none (another widget has it, the page is not in a
// window, no page).
std::optional<SettingFocus> remember_setting_focus(const ProviderPagesController& pages,
                                                   NavigationView* navigation,
                                                   const std::vector<FamilyGroup>& family_groups,
                                                   const std::string& package);

// Puts the focus back on that setting's row of the visible page of
// `navigation` (the Model tab's, one of `pages`), when the row exists, can
// take focus and is sensitive, without scrolling the page; an entry row
// gets its text and cursor back.
void restore_setting_focus(const ProviderPagesController& pages, NavigationView* navigation,
                           const SettingFocus& focus);

// Records `text` (none: the apply's initial text) as the package's apply
// progress in `pages` and shows it on the row being applied, only when it
// differs from what the row shows.
void update_apply_progress(ProviderPagesController& pages, const std::string& package,
                           const std::optional<std::string>& text);

// Every descendant, each child after its own descendants; the widget itself
// is not listed (borrowed).
std::vector<GtkWidget*> collect_widget_descendants(GtkWidget* widget);

} // namespace vesk
