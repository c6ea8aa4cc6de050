// The General tab's content: a status page while the settings cannot be
// shown, otherwise the VeskPage with one row per dictation setting, whose
// edits are written through the settings model and the persistence worker
// and which follow every answer and every change made elsewhere.
#pragma once

#include "ui/toast_overlay.hpp"
#include "settings/settings_model.hpp"
#include "settings/settings_persistence_worker.hpp"
#include "ui/settings_unavailable_page.hpp"
#include "ui/shortcut_controller.hpp"
#include "ui/status_page.hpp"
#include "ui/vesk_page.hpp"

#include <adwaita.h>

#include <memory>
#include <string_view>
#include <vector>

namespace vesk {

class Timer;

// The page for the model's state: a status page while loading or when the
// schema declares nothing, the unavailable page when it failed, otherwise
// build_setting_rows. The page is floating. Main thread, as all of this
// file.
NavigationPage* general_page_content(std::shared_ptr<SettingsModel> model,
                                     std::shared_ptr<SettingsPersistenceWorker> worker,
                                     VeskToastOverlay* overlay, AdwPreferencesGroup* language_group,
                                     std::shared_ptr<Timer> debounce_timer = nullptr,
                                     const ShortcutDesktop& desktop = {});

// The empty "Language" group that the row of the key "language" goes into
// (floating). It is never part of the General page.
AdwPreferencesGroup* build_language_row();

// The loaded page: its shortcut row driven by a shortcut controller over
// `desktop` (by default this thread's), every row of `rows` in its group
// ("Dictation", or the Language group for "language"), with its current
// value, the Preview button of the sound style, and the model's observer.
// Building writes nothing. Toasts go to `overlay`, which is held weakly. The page owns the
// rows' state; when it is finalized, a text row's edit still waiting for its
// 250 ms is written at once. `debounce_timer` times those 250 ms (none: the
// main loop's own; tests pass one they drive).
VeskPage* build_setting_rows(std::shared_ptr<SettingsModel> model,
                             std::shared_ptr<SettingsPersistenceWorker> worker,
                             const std::vector<SettingRow>& rows, VeskToastOverlay* overlay,
                             AdwPreferencesGroup* language_group,
                             std::shared_ptr<Timer> debounce_timer = nullptr,
                             const ShortcutDesktop& desktop = {});

} // namespace vesk
