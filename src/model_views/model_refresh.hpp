// How the model views are built, kept current and stopped: the refresh task
// and its three throttled entry points, the provider inspections, the
// reaction to the visible tab, the user's languages and the set-up action.
// Main thread only.
#pragma once

#include "ui/toast_overlay.hpp"
#include "async/task.hpp"
#include "backends/backend_controller.hpp"
#include "backends/backend_port.hpp"
#include "model_views/backend_ui.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Builds the controller over `backend`, the gate and the state, watches the
// visible tab, the install button, the controller and the ends of the long
// operations, and starts the first visible refresh. `language_group`, when
// given, moves onto the page of a Whisper provider. `clock` is the
// throttle's monotonic clock (µs); empty for g_get_monotonic_time. `options`
// give the application's long operation and replace the window's timers,
// the install poll interval, the GPU reading and the wizard's desktop.
std::shared_ptr<BackendUi> build_model_views(
    std::shared_ptr<BackendPort> backend, std::shared_ptr<SystemConfiguratorPort> configurator,
    AdwViewStack* view_stack, NavigationView* model_navigation,
    NavigationView* diagnostics_navigation, VeskToastOverlay* toasts,
    std::optional<GeneralModelGroup> general_page, AdwPreferencesGroup* language_group,
    StatusPage* diagnostics_placeholder, std::function<std::int64_t()> clock = {},
    std::shared_ptr<DesktopComponents> components = {},
    std::shared_ptr<SettingsModel> settings_model = {}, ModelViewsOptions options = {});

// The model views of a main window: build_model_views with the General tab's
// model group when `general_page` is the General tab's VeskPage (a status
// page shown instead gives the views no page), the settings model that
// learns whether the active model streams (none without the settings), the
// window's own clock, `components` for the set-up action (none: this
// thread's platform's) and `options` (the application's long operation, a
// self-check's wizard desktop).
std::shared_ptr<BackendUi>
build_vesk_page(std::shared_ptr<BackendPort> backend,
                std::shared_ptr<SystemConfiguratorPort> configurator, AdwViewStack* view_stack,
                NavigationView* model_navigation, NavigationView* diagnostics_navigation,
                VeskToastOverlay* toasts, NavigationPage* general_page,
                AdwPreferencesGroup* language_group, std::shared_ptr<SettingsModel> settings_model,
                StatusPage* diagnostics_placeholder,
                std::shared_ptr<DesktopComponents> components = {}, ModelViewsOptions options = {});

// The General tab's model group and the widgets under it, when the page is
// the General tab's VeskPage.
std::optional<GeneralModelGroup> general_model_group_of(NavigationPage* page);

// At most one accepted request per 250 ms; a refresh starts when none runs.
// The gate is not consulted.
void request_backend_refresh(BackendUi& ui);

// The window became active at `now` (monotonic µs): a background refresh,
// unless an operation runs, a refresh is pending or the last ticket is under
// 2 s old.
void refresh_backend_on_focus(BackendUi& ui, std::int64_t now);

// The set-up wizard opened from the main window asks to close: `action` is
// enabled again and, while the General tab exists, a visible refresh starts
// unless one runs.
void refresh_after_setup_closed(BackendUi& ui, GSimpleAction* action);

// Runs the refresh of `ticket` in the state's task scope; nothing without a
// backend.
void spawn_backend_refresh(BackendUi& ui, RefreshTicket ticket);

// Reads the installed packages and the connections and hands them to the
// controller; the stored package list, the inventory error line and the
// install states follow a refresh the controller applied.
Task<void> run_backend_refresh(std::shared_ptr<BackendPort> port, RefreshTicket ticket,
                               std::weak_ptr<BackendUi> ui);

// Inspects the package's provider in the state's task scope.
void start_provider_inspection(BackendUi& ui, const std::string& package);
// The same over the controller itself, in `scope` (the Model tab's refresh
// action and the probes hold no state).
void start_provider_inspection(const std::shared_ptr<BackendController>& controller,
                               const std::string& package, TaskScope& scope);

Task<void> run_provider_inspection(std::shared_ptr<BackendPort> port, ProviderSlot slot,
                                   InspectionTicket ticket,
                                   std::weak_ptr<BackendController> controller);

// The view stack's visible child changed.
void handle_visible_tab_change(BackendUi& ui);

// Looks the user's languages up on a worker thread and stores them; `lookup`
// runs there (the session's locale names and the account's language when
// empty).
using UserLanguageLookup = std::function<std::vector<std::string>()>;
void load_user_languages(BackendUi& ui, UserLanguageLookup lookup = {});
// Replaces the user's languages and re-renders the chooser.
void store_user_languages(BackendUi& ui, std::vector<std::string> languages);

} // namespace vesk
