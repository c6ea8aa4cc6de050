// What every probe shares beyond driving the windows (window_driving.hpp,
// which the UI tests use too): readers of widget lists and their texts,
// walking menus, the probes' own application, and the fixtures of the set-up
// assessment. Everything runs on the main thread, which owns the default
// main context; the probe's code interleaves with the windows only inside
// the pumps and waits.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "platform/desktop_ports.hpp"
#include "backends/system_configurator_port.hpp"
#include "probes/fake_command_runner.hpp"
#include "probes/window_driving.hpp"
#include "setup/setup_assessment.hpp"
#include "ui/onboarding_window.hpp"

#include <adwaita.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// ---- Main loop and widget search (window_driving.hpp) -----------------------

// The probes' pump between two steps (settle_within): the windows settled,
// turning the context for no longer than 100 ms in all.
inline constexpr std::chrono::milliseconds probe_pump_limit{100};

using WidgetPredicate = std::function<bool(GtkWidget*)>;
using WidgetList = std::vector<Ref<GtkWidget>>;
using WidgetPair = std::pair<Ref<GtkWidget>, Ref<GtkWidget>>;

// Each of `widgets` retained, in order: a probe that turns the context
// between finding widgets and reading them holds them meanwhile.
WidgetList retain_all(const std::vector<GtkWidget*>& widgets);

// The widget's style classes, in GTK's order.
std::vector<std::string> collect_style_classes(GtkWidget* widget);
// Sensitive itself and through its ancestors.
bool is_sensitive(GtkWidget* widget);
// A GtkSpinner that is visible and spinning.
bool is_visible_spinning_spinner(GtkWidget* widget);
bool is_button(GtkWidget* widget);
// A button styled only "text-button" and "suggested-action" (the latter
// exactly when `suggested`) whose width-request is -1.
bool button_has_plain_style(GtkWidget* button, bool suggested);

// ---- Texts of widget lists (each in list order, of the items that qualify)

std::vector<std::string> collect_label_texts(const WidgetList& widgets);       // GtkLabel
std::vector<std::string> collect_action_row_titles(const WidgetList& widgets); // AdwActionRow
std::vector<std::string>
collect_preference_row_titles(const WidgetList& widgets); // AdwPreferencesRow
// Rows with a visible spinning spinner inside.
std::vector<std::string> collect_busy_row_titles(const WidgetList& rows);
// Pairs of a row and its check button: the titles of rows whose button is active.
std::vector<std::string> collect_checked_row_titles(const std::vector<WidgetPair>& rows);
// Title and subtitle of each AdwActionRow (an unset subtitle reads as empty).
std::vector<std::pair<std::string, std::string>> collect_action_row_pairs(const WidgetList& rows);
std::vector<std::string> collect_group_titles(const WidgetList& groups);
// The strings of a string list (a combo row's model), positions without one skipped.
std::vector<std::string> collect_string_list_items(GListModel* list);
// The visible AdwPreferencesGroups among the widgets.
WidgetList collect_visible_preference_groups(const WidgetList& widgets);

// ---- Row finders (the first item that qualifies) ------------------------------

// The switch row titled "Sounds on start, stop and error".
Ref<GtkWidget> probe_find_sounds_switch_row(const WidgetList& widgets);
// The AdwComboRow titled "Sound style".
Ref<GtkWidget> probe_find_sound_style_row(const WidgetList& widgets);
// The pair whose row is titled "Whisper", respectively "Parakeet".
std::optional<WidgetPair> probe_find_whisper_row(const std::vector<WidgetPair>& rows);
std::optional<WidgetPair> probe_find_parakeet_row(const std::vector<WidgetPair>& rows);
// Whether a GtkLabel with exactly `text` is among the widgets.
bool probe_find_label_with_text(const WidgetList& widgets, std::string_view text);

// ---- Tests over lists of texts -------------------------------------------------

bool list_contains_text(const std::vector<std::string>& list, std::string_view text);
// Whether the list holds "win.refresh".
bool contains_refresh_action(const std::vector<std::string>& list);

// ---- Other readers ---------------------------------------------------------------

// The "action" attributes of the menu's items in menu order, each item's
// own before those of its "section" link; submenus are not followed.
std::vector<std::string> collect_menu_actions(GMenuModel* menu);
// The chord bound now, as accelerator text; none when nothing is bound or
// the port fails.
std::optional<std::string> read_bound_shortcut_text(DesktopShortcuts& shortcuts);
// The first conflict of "<Super>l"; none when there is none or the port fails.
std::optional<Conflict> find_lock_screen_key_holder(DesktopShortcuts& shortcuts);
// The tag of the visible page of the set-up wizard window's navigation
// view; empty without a visible page or without a tag.
std::string onboarding_visible_page_tag(OnboardingWindow* window);
// The languages the self-checks' wizards assume unless a check says
// otherwise: ["en_US"].
std::vector<std::string> probe_default_locales();

// ---- The probes' application -------------------------------------------------------

// "com.halvaren.Vesk.Config.Probe.p{pid}".
std::string probe_application_id(long pid);
// build_application under probe_application_id of this process, registered
// (a registration error is dropped), never run. Main thread, after GTK.
Ref<AdwApplication> build_probe_application();

// ---- Assessment fixtures -------------------------------------------------------------

// A machine with `installed`: user daemons off, the dictation package when
// a record is named "vesk", the model flag as given, the status surface
// NotInstalled and no input method.
SetupFacts probe_fake_setup_status(const std::vector<InstalledDrup>& installed, bool model_ready);
// derive_component_status of the five components in order, absent ones left out.
SetupAssessment probe_component_states(const SetupFacts& facts);
// Same length, and at each position the same flag, installs and connect.
bool probe_records_equal(const std::vector<SetUpPlan>& a, const std::vector<SetUpPlan>& b);
// A new shared record for a FakeCommandRunner, with nothing scripted.
std::shared_ptr<FakeCommandRecord> probe_new_recorder();

} // namespace vesk
