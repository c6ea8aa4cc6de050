// The rows window of the probes that drive the General tab's rows: the real
// settings store, model and persistence worker, and the rows built over
// them in a plain window that belongs to no application.
#pragma once

#include "ui/toast_overlay.hpp"
#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"
#include "settings/settings_model.hpp"
#include "settings/settings_persistence_worker.hpp"
#include "ui/shortcut_controller.hpp"
#include "ui/vesk_page.hpp"

#include <adwaita.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vesk {

// What the overlay shows: the Language group the rows were given (the
// typing probe), the page inside a navigation view (the vocabulary probe),
// or the page itself (the shortcut probes).
enum class RowsLayout { LanguageGroup, NavigationView, Page };

// The three set-up sentences of a probe, "{}" standing for the error.
struct RowsWindowSentences {
  std::string gtk_failure;
  std::string store_failure;
  std::string no_rows;

  // The usual forms, "vesk-config {probe} probe ...".
  static RowsWindowSentences of_probe(std::string_view probe);
};

// The window and what it is built over; destroying it closes the window.
// Everything is held for the probe's length: the page (which owns its rows'
// state) too, also when the window shows only the Language group.
struct RowsWindow {
  std::shared_ptr<SettingsModel> model;
  std::shared_ptr<SettingsPersistenceWorker> worker;
  Ref<VeskToastOverlay> overlay;
  Ref<AdwPreferencesGroup> language_group;
  Ref<VeskPage> page;
  Ref<GtkWidget> navigation_view; // RowsLayout::NavigationView only
  Ref<GtkWindow> window;

  RowsWindow() = default;
  RowsWindow(RowsWindow&&) = default;
  RowsWindow& operator=(RowsWindow&&) = default;
  ~RowsWindow();
};

// A probe's own step between starting the toolkit and opening the store:
// zero goes on, anything else ends the preparation with that exit status
// (the step has written its sentence).
using RowsWindowStep = std::function<int()>;

// Starts GTK and libadwaita, runs `after_toolkit` when given, opens the
// settings store, loads the model, starts the worker, builds the rows with
// their shortcut row on `desktop` and presents the window (for the typing
// and vocabulary probes, turning the loop until quiet). A failure writes its
// sentence on standard error and gives the exit status 1.
vesk::expected<RowsWindow, int> prepare_rows_window(const RowsWindowSentences& sentences,
                                                    RowsLayout layout,
                                                    const ShortcutDesktop& desktop,
                                                    const RowsWindowStep& after_toolkit = {});

} // namespace vesk
