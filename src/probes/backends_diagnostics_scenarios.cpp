// The backends probe's checks of the Diagnostics tab and the window's
// actions: the report of the fixture's backends, the refresh accelerator
// per tab, the set-up action over a held operation, and the way to the
// wizard from a machine without a model.
#include "probes/backends_probe.hpp"

#include "probes/probe_report.hpp"
#include "ui/onboarding_window.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

namespace vesk {
namespace {

bool has_action_name(GtkWidget* widget, std::string_view name) {
  const char* action =
      GTK_IS_ACTIONABLE(widget) ? gtk_actionable_get_action_name(GTK_ACTIONABLE(widget)) : nullptr;
  return action && name == action;
}

} // namespace

std::optional<int> BackendsRun::diagnostics_report() {
  show_tab("diagnostics");
  if (!iterate_until([&] { return report_text().find("vesk-parakeet") != std::string::npos; }))
    return fail_probe("diagnostics never reported the fixture backends:\n" + report_text());
  write_probe_line("diagnostics-report", "lists backends");
  return std::nullopt;
}

// Check 17: win.refresh re-reads the machine on the Diagnostics and Model
// tabs and leaves it alone on General, and Ctrl+R is bound to it.
std::optional<int> BackendsRun::refresh_accelerator() {
  show_tab("general");
  const std::uint64_t before = wait_for_backend_quiet();
  activate_refresh();
  if (wait_for_backend_quiet() != before)
    return fail_probe("refreshing the General tab read the machine");

  StrvPtr actions(
      gtk_application_get_actions_for_accel(GTK_APPLICATION(application.get()), "<Control>r"));
  std::vector<std::string> bound;
  for (char** action = actions.get(); action && *action; ++action)
    bound.emplace_back(*action);
  if (!contains_refresh_action(bound))
    return fail_probe("Ctrl+R does not refresh");

  for (const char* tab : {"diagnostics", "model"}) {
    show_tab(tab);
    const std::uint64_t reads = wait_for_backend_quiet();
    activate_refresh();
    if (!iterate_until([&] { return machine->backend_reads > reads; }))
      return fail_probe(std::string("refreshing the ") + tab + " tab read nothing");
  }
  write_probe_line("refresh-accelerator", "refreshes the tab");
  return std::nullopt;
}

// Check 18: the set-up action refuses while a setting's apply holds the
// application's gate, then opens the one modal wizard over the window, and
// the wizard's going re-reads the machine and gives the action back.
std::optional<int> BackendsRun::setup_reopens_wizard() {
  GtkApplication* app = GTK_APPLICATION(application.get());
  const auto wizard = [&]() -> Ref<GtkWindow> {
    for (const Ref<GtkWindow>& candidate :
         collect_object_list<GtkWindow>(gtk_application_get_windows(app)))
      if (VESK_IS_ONBOARDING_WINDOW(candidate.get()))
        return candidate;
    return nullptr;
  };
  // Whether win.setup is enabled, as a button naming it inside the window shows it.
  const auto setup_enabled = [&] {
    GtkWidget* button = gtk_button_new();
    gtk_actionable_set_action_name(GTK_ACTIONABLE(button), "win.setup");
    gtk_widget_set_parent(button, GTK_WIDGET(window.get()));
    const bool enabled = gtk_widget_get_sensitive(button);
    gtk_widget_unparent(button);
    return enabled;
  };
  const auto activate_setup = [&] {
    gtk_widget_activate_action(GTK_WIDGET(window.get()), "win.setup", nullptr);
  };

  // A setting's apply holds the gate, as one the Model tab began would.
  std::optional<BegunOperation> held = state->operations->begin(
      ApplyingSetting{"vesk-parakeet", "sleep-idle-seconds", std::int64_t{600}});
  if (!held)
    return fail_probe("the probe could not hold an operation open");
  activate_setup();
  settle_within(probe_pump_limit);
  if (wizard())
    return fail_probe("the wizard opened while an operation was in flight");
  state->operations->finish(held->id);

  activate_setup();
  iterate_until([&] { return static_cast<bool>(wizard()); });
  Ref<GtkWindow> opened = wizard();
  if (!opened)
    return fail_probe("Set Up Dictation did not open the wizard");
  if (!gtk_window_get_modal(opened) ||
      gtk_window_get_transient_for(opened) != GTK_WINDOW(window.get()) || setup_enabled())
    return fail_probe("the wizard is not the one modal wizard over the settings window");

  const std::uint64_t reads = wait_for_backend_quiet();
  gtk_window_close(opened);
  opened.reset();
  iterate_until([&] { return machine->backend_reads > reads && setup_enabled(); });
  if (!(machine->backend_reads > reads && setup_enabled()))
    return fail_probe("closing the wizard did not re-read the machine");
  write_probe_line("setup", "reopens the wizard");
  return std::nullopt;
}

// Check 19: with only the daemon's package installed, the Diagnostics tab
// leads to the set-up wizard through its first group's Set up button.
std::optional<int> BackendsRun::no_model_diagnostics() {
  machine->daemon_only = true;
  show_tab("diagnostics");
  const std::uint64_t reads = wait_for_backend_quiet();
  // Refresh requests less than 250 ms after the last accepted one count as
  // that one: ask again until a refresh is accepted and reads the machine.
  iterate_until([&] {
    activate_refresh();
    return machine->backend_reads > reads;
  });
  const auto leads_to_setup = [&] {
    Ref<GtkWidget> page = diagnostics_page();
    return page && report_text().find("vesk-parakeet") == std::string::npos &&
           retain(find_widget(page, [](GtkWidget* w) {
             return gtk_widget_get_mapped(w) && has_action_name(w, "win.setup");
           }));
  };
  if (!iterate_until(leads_to_setup))
    return fail_probe("diagnostics of a machine with no model do not lead to Set Up Dictation:\n" +
                      report_text());
  Ref<GtkWidget> page = diagnostics_page();
  if (find_widget(page, [](GtkWidget* w) {
        return ADW_IS_ACTION_ROW(w) && gtk_widget_has_css_class(w, "monospace");
      }))
    return fail_probe("diagnostics still show a command to paste");

  Ref<GtkWidget> group = retain(find_widget(
      page, [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w) && gtk_widget_get_visible(w); }));
  if (!group)
    return fail_probe("diagnostics page has no visible group");
  Ref<GtkWidget> button = retain(find_widget(
      group, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && has_action_name(w, "win.setup"); }));
  Ref<GtkWidget> row =
      retain(find_widget(group, [](GtkWidget* w) { return ADW_IS_ACTION_ROW(w); }));
  const char* title = adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(group.get()));
  const std::string group_title = title ? title : "";
  if (!row || group_title != "No model installed")
    return fail_probe("the setup group is not the first group on Diagnostics: " +
                      quote_text(group_title));
  if (!button || !gtk_widget_has_css_class(button, "suggested-action") ||
      adw_action_row_get_activatable_widget(ADW_ACTION_ROW(row.get())) != button.get())
    return fail_probe("the setup row has no Set up button to mark it as the way on");
  if (find_widget(row, [](GtkWidget* w) {
        const char* icon = GTK_IS_IMAGE(w) ? gtk_image_get_icon_name(GTK_IMAGE(w)) : nullptr;
        return icon && std::string_view(icon) == "go-next-symbolic";
      }))
    return fail_probe("the setup row promises a subpage it does not push");
  write_probe_line("diagnostics-onboarding", "leads to setup");
  return std::nullopt;
}

} // namespace vesk
