// The onboarding control probe: the set-up wizard's shortcut step against
// the session's real shortcut service and a stand-in daemon on the bus.
#include "probes/onboarding_control.hpp"

#include "adapters/drup_backend.hpp"
#include "platform-core/debug_format.hpp"
#include "platform-core/key_chord.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/gnome/media_keys_schema.hpp"
#include "platform/gnome/settings_access.hpp"
#include "platform/platform.hpp"
#include "probes/desktop_key_snapshot.hpp"
#include "probes/probe_daemon.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_machine.hpp"
#include "probes/probe_modes.hpp"
#include "probes/probe_report.hpp"
#include "probes/probe_session_needs.hpp"
#include "probes/probe_stop_signals.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

namespace vesk {

const char* const probe_toggle_command =
    "gdbus call --session --dest com.halvaren.Vesk.Dictation --object-path "
    "/com/halvaren/Vesk/Dictation --method com.halvaren.Vesk.Dictation.Toggle";

namespace {

using namespace std::chrono_literals;

constexpr const char* onboarding_control_probe_name = "onboarding control";
constexpr const char* daemon_name = "com.halvaren.Vesk.Dictation";
constexpr const char* older_command = "/drup/bin/vesk.toggle";
constexpr const char* user_key = "<Control><Alt>d";
constexpr const char* foreign_path =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

using Caps = std::vector<std::string>;

std::string binding_name() {
  return _("Dictation");
}

std::string tag_of(OnboardingWindow* window) {
  return onboarding_visible_page_tag(window);
}

void click(GtkWidget* widget) {
  g_signal_emit_by_name(widget, "clicked");
}

bool shows_label(GtkWidget* root, const std::string& text) {
  return static_cast<bool>(find_widget(root, [&](GtkWidget* widget) {
    return GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) &&
           text == gtk_label_get_text(GTK_LABEL(widget));
  }));
}

bool shows_shortcut_design(OnboardingWindow* window) {
  return shows_label(GTK_WIDGET(window),
                     _("You can trigger Dictation anytime by using the keyboard shortcut:")) &&
         collect_mapped_keycaps(GTK_WIDGET(window)) == Caps{"Super", "J"};
}

void close_window(OnboardingWindow* window) {
  gtk_window_close(GTK_WINDOW(window));
  settle_within(probe_pump_limit);
}

// "RequestName" succeeds only when the probe owns the name afterwards
// (request_probe_daemon_name).
vesk::expected<void, std::string> call_bus_about_daemon_name(GDBusConnection* connection,
                                                             const char* method) {
  if (g_str_equal(method, "RequestName"))
    return request_probe_daemon_name(connection);
  ErrorSlot error;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", method, g_variant_new("(s)", daemon_name),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, error.out());
  if (!reply)
    return vesk::unexpected(error.take().message);
  g_variant_unref(reply);
  return {};
}

// Serves the daemon again in the asked form and makes the bus hand its name
// over again, so that watchers see it leave and come back. Another program
// that takes the name in between leaves the probe without it: that fails
// here, not later in a check that needs the stand-in.
vesk::expected<guint, std::string> start_probe_daemon(GDBusConnection* connection,
                                                      guint registration, bool older_form) {
  g_dbus_connection_unregister_object(connection, registration);
  vesk::expected<guint, std::string> served = serve_probe_daemon(connection, older_form);
  if (!served)
    return served;
  if (auto released = call_bus_about_daemon_name(connection, "ReleaseName"); !released)
    return vesk::unexpected(released.error());
  if (auto owned = own_probe_daemon_name(connection); !owned)
    return vesk::unexpected(owned.error());
  return served;
}

// The GNOME settings the scenarios write directly, whatever the desktop: the
// media-keys list and the foreign binding.
struct MediaKeysSettings {
  Ref<GSettings> media_keys;
  Ref<GSettings> foreign;
};

// Looked up in the default schema source first, keys and types too: on
// XFCE or KDE the schemas may not be installed, and GSettings ends the
// process on a schema or key it does not know. None when anything is
// missing.
std::optional<MediaKeysSettings> open_media_keys_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  Ref<GSettingsSchema> media = lookup_schema(source, media_keys::schema_id);
  Ref<GSettingsSchema> custom = lookup_schema(source, custom_keybinding::schema_id);
  if (!media || !custom || !has_key_of_type(media, media_keys::custom_keybindings, "as") ||
      !has_key_of_type(custom, custom_keybinding::binding, "s"))
    return std::nullopt;
  MediaKeysSettings settings{open_settings(media, nullptr, std::nullopt),
                             open_settings(custom, nullptr, std::string_view(foreign_path))};
  if (!settings.media_keys || !settings.foreign)
    return std::nullopt;
  return settings;
}

// The scenarios hold Super+J with a GNOME keybinding and expect the wizard
// to see it, so only GNOME's own service serves them; the default-key
// scenario needs Super+J free but for that keybinding, which the run itself
// writes and clears; and the capture scenarios take Super+L from the lock
// screen. Checked before the first change, so that a session the probe
// cannot pass on is told at once, and why.
std::optional<std::string> refuse_unserved_desktop(const Platform& platform) {
  const PlatformProfile profile = platform.profile();
  if (profile != PlatformProfile::Gnome) {
    const std::optional<std::string> service = shortcut_service_name(profile);
    return "the probe needs GNOME's media keys, and this session has " +
           service.value_or("no desktop shortcut service");
  }
  DesktopShortcuts& port = *platform.shortcuts();
  if (auto refused =
          refuse_held_key(profile, port, "<Super>j", "Super+J", [](const Conflict& holder) {
            return describe_gnome_holder(holder.holder) ==
                   std::string(custom_keybinding::schema_id) + " " + foreign_path;
          }))
    return refused;
  return refuse_without_lock_screen_key(profile, port);
}

// The sentence of a desktop key the probe could not write for a scenario.
std::string desktop_write_failure(const std::string& why) {
  return probe_sentence(onboarding_control_probe_name,
                        "could not write the desktop's keys for its scenario: " + why);
}

struct ProbeRun {
  GtkApplication* application = nullptr;
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  std::shared_ptr<DesktopShortcuts> port;
  MediaKeysSettings desktop;
  const std::vector<InstalledDrup> installed{{"vesk", "1"}};

  std::optional<std::string> binding() const { return read_bound_shortcut_text(*port); }

  int scenarios();
};

int ProbeRun::scenarios() {
  // 1. The user's key stays.
  if (auto failed = set_probe_binding(*port, binding_name(), probe_toggle_command, user_key))
    return fail_probe(*failed);
  ShortcutStepWizard step = open_wizard_at_shortcut_step(application, installed);
  if (binding() != std::optional<std::string>(user_key))
    return fail_probe("setup replaced the user's key with " + debug_repr(binding()));
  write_probe_line("onboarding-default", "kept the user's key");
  close_window(step.window);
  set_probe_binding(*port, binding_name(), probe_toggle_command, "");

  // 2. A key another shortcut holds is left alone.
  GSettings* foreign = desktop.foreign;
  {
    std::vector<std::string> paths =
        read_string_list(desktop.media_keys, media_keys::custom_keybindings);
    paths.emplace_back(foreign_path);
    auto written = write_string_list(desktop.media_keys, media_keys::custom_keybindings, paths);
    if (written)
      written = write_string(foreign, custom_keybinding::binding, "<Super>j");
    if (!written)
      return fail_probe(desktop_write_failure(written.error()));
    g_settings_sync();
  }
  step = open_wizard_at_shortcut_step(application, installed);
  if (binding() || read_string(foreign, custom_keybinding::binding) != "<Super>j")
    return fail_probe("setup took a key another shortcut holds: " + debug_repr(binding()));
  write_probe_line("onboarding-default", "left a key in use");

  // 3. With no key, setting one up is the suggested way on.
  Ref<GtkButton> forward = get_onboarding_forward_button(step.window);
  GtkWidget* forward_widget = GTK_WIDGET(forward.get());
  GtkWidget* step_button = GTK_WIDGET(step.shortcut_button.get());
  if (!button_has_plain_style(step_button, true) ||
      !button_has_plain_style(forward_widget, false) || !gtk_widget_get_sensitive(forward_widget))
    return fail_probe("with no key the step suggested " +
                      debug_repr(collect_style_classes(forward_widget)) + " over " +
                      debug_repr(collect_style_classes(step_button)));
  write_probe_line("onboarding-keys", "set up leads while no key is bound");

  // 4. The free default key, bound without a click.
  close_window(step.window);
  if (auto freed = write_string(foreign, custom_keybinding::binding, ""); !freed)
    return fail_probe(desktop_write_failure(freed.error()));
  g_settings_sync();
  step = open_wizard_at_shortcut_step(application, installed);
  iterate_until([&] { return binding().has_value(); });
  settle_within(probe_pump_limit);
  const char* label = gtk_button_get_label(step.shortcut_button);
  const std::string offered = label ? label : "";
  if (tag_of(step.window) != "shortcut" || binding() != std::optional<std::string>("<Super>j") ||
      offered != _("Change shortcut"))
    return fail_probe("setup under control left binding " + debug_repr(binding()) +
                      " and offered " + debug_repr(offered));
  if (read_bound_command(*port) != std::optional<std::string>(probe_toggle_command))
    return fail_probe("setup bound the key to " + debug_repr(read_bound_command(*port)));
  write_probe_line("onboarding-default", "Super+J without a click");

  // 5. The bound key shows as the design.
  if (!shows_shortcut_design(step.window))
    return fail_probe("the desktop's Super+J did not show as the design: caps " +
                      debug_repr(collect_mapped_keycaps(GTK_WIDGET(step.window.get()))));
  write_probe_line("onboarding-keys", "Super+J bound");

  // 6. A rebind made on the desktop shows.
  set_probe_binding(*port, binding_name(), probe_toggle_command, "<Super>k");
  const Caps rebound{"Super", "K"};
  iterate_until([&] { return collect_mapped_keycaps(GTK_WIDGET(step.window.get())) == rebound; });
  if (collect_mapped_keycaps(GTK_WIDGET(step.window.get())) != rebound)
    return fail_probe("a new desktop key left the caps " +
                      debug_repr(collect_mapped_keycaps(GTK_WIDGET(step.window.get()))));
  write_probe_line("onboarding-keys", "follows a desktop rebind");

  // 7. Capturing in place.
  if (auto failed =
          run_onboarding_capture_scenarios(step.window, step.shortcut_button, *step.controller))
    return fail_probe(*failed);

  // 8. An older daemon's key runs the older command, and back.
  close_window(step.window);
  const std::optional<std::string> remembered = binding();
  auto older = start_probe_daemon(bus, registration, true);
  if (!older)
    return fail_probe(older.error());
  registration = *older;
  step = open_wizard_at_shortcut_step(application, installed);
  iterate_until(
      [&] { return read_bound_command(*port) == std::optional<std::string>(older_command); });
  if (read_bound_command(*port) != std::optional<std::string>(older_command))
    return fail_probe("against an older daemon the key runs " +
                      debug_repr(read_bound_command(*port)));
  close_window(step.window);
  auto current = start_probe_daemon(bus, registration, false);
  if (!current)
    return fail_probe(current.error());
  registration = *current;
  step = open_wizard_at_shortcut_step(application, installed);
  iterate_until([&] {
    return read_bound_command(*port) == std::optional<std::string>(probe_toggle_command);
  });
  if (read_bound_command(*port) != std::optional<std::string>(probe_toggle_command) ||
      binding() != remembered)
    return fail_probe("once the daemon had Toggle the key ran " +
                      debug_repr(read_bound_command(*port)) + ", bound " + debug_repr(binding()));
  write_probe_line("onboarding-legacy", "an older daemon's key follows the daemon");

  // 9. The step waits for the restarted daemon's name.
  close_window(step.window);
  set_probe_binding(*port, binding_name(), probe_toggle_command, "<Super>j");
  if (!call_bus_about_daemon_name(bus, "ReleaseName"))
    return fail_probe("the probe could not stop its stand-in daemon");
  SetupFacts facts = probe_fake_setup_status(installed, true);
  facts.user_daemons = true;
  std::shared_ptr<ProbeMachine> runner = new_probe_machine();
  std::shared_ptr<ProbeMachine> inventory = new_probe_machine();
  std::shared_ptr<ProbeMachine> configurator = new_probe_machine();
  SetupWizardPorts ports{std::make_shared<DrupBackend>(runner, inventory), configurator,
                         new_probe_desktop_components(
                             DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)),
                         nullptr};
  std::shared_ptr<SetupWizard> wizard =
      open_setup_wizard_on_probe_machine(application, probe_component_states(facts), ports);
  Ref<OnboardingWindow> window = retain(wizard->onboarding_window());
  wizard.reset();
  forward = get_onboarding_forward_button(window);
  settle_within(probe_pump_limit);
  click(GTK_WIDGET(forward.get()));
  settle_within(probe_pump_limit);
  click(GTK_WIDGET(forward.get()));
  // The run restarts the daemon and then waits for its name: once the
  // restart has ended and what was ready has run, a wizard that did not wait
  // would have moved on.
  const auto restarted = [&] {
    for (const std::vector<std::string>& entry : configurator->journal_entries())
      if (entry == std::vector<std::string>{"restart-vesk"})
        return true;
    return false;
  };
  iterate_until(restarted);
  drain();
  if (tag_of(window) != "components")
    return fail_probe("setup moved on before the restarted daemon was on the bus");
  if (!call_bus_about_daemon_name(bus, "RequestName"))
    return fail_probe("the probe could not restart its stand-in daemon");
  iterate_until([&] { return tag_of(window) == "shortcut"; });
  if (tag_of(window) != "shortcut" || !shows_shortcut_design(window))
    return fail_probe("once the daemon was up the wizard reached " + tag_of(window) +
                      " with caps " + debug_repr(collect_mapped_keycaps(GTK_WIDGET(window.get()))));
  write_probe_line("onboarding-restart", "waits for the daemon's name");
  close_window(window);
  return 0;
}

// Every window of the application, closed and gone, so that no shortcut
// controller answers the restored keys with a repair of its own.
void close_every_window(GtkApplication* application) {
  for (const Ref<GtkWindow>& window :
       collect_object_list<GtkWindow>(gtk_application_get_windows(application)))
    gtk_window_destroy(window);
  settle_within(probe_pump_limit);
}

} // namespace

ShortcutStepWizard open_wizard_at_shortcut_step(GtkApplication* application,
                                                const std::vector<InstalledDrup>& installed) {
  std::shared_ptr<ProbeMachine> machine = new_probe_machine();
  SetupFacts facts = probe_fake_setup_status(installed, true);
  facts.user_daemons = true;
  SetupWizardPorts ports{std::make_shared<DrupBackend>(machine, machine), machine,
                         new_probe_desktop_components(
                             DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)),
                         nullptr};
  // The stand-in daemon keeps its name through the run's restart, so the
  // run's wait for a new owner always runs out: a short one brings the step
  // sooner and changes nothing else.
  SetupWizardDelays delays;
  delays.daemon_wait = 500ms;
  std::shared_ptr<SetupWizard> wizard = open_setup_wizard_on_probe_machine(
      application, probe_component_states(facts), ports, nullptr, {}, delays);
  ShortcutStepWizard step{retain(wizard->onboarding_window()), wizard->shortcut_button(),
                          wizard->shortcut_controller()};
  wizard.reset(); // the window owns it
  Ref<GtkButton> forward = get_onboarding_forward_button(step.window);
  settle_within(probe_pump_limit);
  click(GTK_WIDGET(forward.get()));
  settle_within(probe_pump_limit);
  click(GTK_WIDGET(forward.get()));
  iterate_until([&] {
    return tag_of(step.window) == "shortcut" &&
           gtk_widget_get_sensitive(GTK_WIDGET(step.shortcut_button.get()));
  });
  settle_within(probe_pump_limit);
  return step;
}

std::optional<std::string> set_probe_binding(DesktopShortcuts& port, const std::string& name,
                                             const std::string& command,
                                             const std::string& accelerator) {
  if (accelerator.empty()) {
    auto removed = port.unbind();
    if (!removed)
      return format_activation_error(removed.error());
    return std::nullopt;
  }
  auto chord = normalize_key_chord(accelerator);
  if (!chord)
    return format_activation_error(chord.error());
  auto bound = port.bind(*chord, ShortcutEntry{name, command});
  if (!bound)
    return format_activation_error(bound.error());
  return std::nullopt;
}

std::optional<std::string> read_bound_command(DesktopShortcuts& port) {
  auto command = port.bound_command();
  if (!command)
    return std::nullopt;
  return *command;
}

std::vector<std::string> collect_mapped_keycaps(GtkWidget* widget) {
  std::vector<std::string> caps;
  for (const Ref<GtkWidget>& label : retain_all(find_widgets(widget, [](GtkWidget* candidate) {
         return GTK_IS_LABEL(candidate) && gtk_widget_get_mapped(candidate) &&
                gtk_widget_has_css_class(candidate, "keycap");
       })))
    caps.emplace_back(gtk_label_get_text(GTK_LABEL(label.get())));
  return caps;
}

int run_onboarding_control_probe() {
  ensure_ui_resources();
  if (!gtk_init_check())
    return fail_probe(probe_gtk_failure(onboarding_control_probe_name, probe_display_error()));
  adw_init();
  Ref<AdwApplication> application = build_probe_application();

  ErrorSlot bus_error;
  Ref<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  if (!bus)
    return fail_probe(probe_bus_missing(onboarding_control_probe_name));
  vesk::expected<guint, std::string> served = serve_probe_daemon(bus, false);
  if (!served)
    return fail_probe(served.error());
  if (auto owned = own_probe_daemon_name(bus); !owned)
    return fail_probe(owned.error());

  // The scenarios write GNOME's media keys themselves: without the schemas
  // there is nothing to write, whatever the desktop, and that is said first.
  std::shared_ptr<Platform> platform = current_platform();
  std::optional<MediaKeysSettings> desktop = open_media_keys_settings();
  if (!desktop || (!platform->shortcuts() && platform->profile() == PlatformProfile::Gnome))
    return fail_probe("the probe finds no media-keys schema");
  if (auto refused = refuse_unserved_desktop(*platform))
    return fail_probe(*refused);

  // Every desktop key the run can write, put back on every way out: the
  // shortcut service's, and the keybinding the scenarios write themselves.
  auto recorded = snapshot_desktop_keys(platform->profile(), platform->shortcuts(), {"<Super>l"},
                                        {foreign_path}, true);
  if (!recorded)
    return fail_probe(probe_record_failure(onboarding_control_probe_name, recorded.error()));
  DesktopKeySnapshot snapshot = std::move(*recorded);
  const ProbeStopSignals stop([&] { static_cast<void>(snapshot.restore()); });
  ProbeRun run;
  run.application = GTK_APPLICATION(application.get());
  run.bus = bus;
  run.registration = *served;
  run.port = platform->shortcuts();
  run.desktop = std::move(*desktop);
  const int status = run.scenarios();
  close_every_window(run.application);
  return report_put_back(onboarding_control_probe_name, status, snapshot.restore());
}

} // namespace vesk
