// The Model tab's content: one BackendPage per installed provider, filled
// from the controller's view of it (overview, services, its own settings by
// category), re-rendered in place while keeping the user's place in it.
// Main thread only.
#pragma once

#include "backends/backend_controller.hpp"
#include "model_views/backend_ui.hpp"
#include "model_views/model_tab_values.hpp"
#include "model_views/provider_pages.hpp"
#include "model_views/provider_pages_controller.hpp"
#include "platform-core/glib_ptr.hpp"
#include "ui/backend_page.hpp"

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

// Builds the page's groups, title, header button and "backend" action group
// afresh from `view`; the family groups move onto it when it is the shown
// provider's page. Building reports no change. Gives the editable setting
// rows it built, for the page's owner to keep. Only render_provider_page
// calls it.
SettingRows fill_backend_page(BackendPage* page, const ProviderEntryView& view, BackendUi& ui);

// The setting row of the package's page that holds the window's focus, or
// none (another widget has it, the page is not in a window, no page).
std::optional<SettingFocus> remember_setting_focus(BackendUi& ui, const std::string& package);

// Puts the focus back on that setting's row of the Model tab's visible
// page, when the row exists, can take focus and is sensitive, without
// scrolling the page; an entry row gets its text and cursor back.
void restore_setting_focus(BackendUi& ui, const SettingFocus& focus);

// Every descendant, each child after its own descendants; the widget itself
// is not listed (borrowed).
std::vector<GtkWidget*> collect_widget_descendants(GtkWidget* widget);

} // namespace vesk
