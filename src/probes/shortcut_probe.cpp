// The shortcut probes: the General tab's shortcut row driven against the
// desktop's real shortcut service and a stand-in daemon, and the same row
// where the desktop offers no shortcut service.
#include "probes/probe_modes.hpp"

#include "platform-core/text.hpp"
#include "platform/platform.hpp"
#include "probes/desktop_key_snapshot.hpp"
#include "probes/probe_daemon.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_report.hpp"
#include "probes/probe_session_needs.hpp"
#include "probes/probe_stop_signals.hpp"
#include "probes/rows_window.hpp"
#include "probes/shortcut_row_probing.hpp"
#include "ui/alert_dialog.hpp"
#include "ui/visible_dialog.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace vesk {
namespace {

constexpr guint key_escape = 0xff1b;
constexpr guint key_a = 'a';
constexpr guint key_d = 'd';
constexpr guint key_o = 'o';
constexpr guint key_l = 'l';
constexpr guint key_calculator = 0x1008ff1d;
constexpr const char* calculator_chord = "XF86Calculator";
constexpr auto control_alt = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_ALT_MASK);
constexpr auto super = GDK_SUPER_MASK;
constexpr auto no_modifiers = GdkModifierType{};

// The key the lock screen holds, which the probe takes over.
constexpr const char* lock_screen_chord = "<Super>l";
constexpr const char* reserved_action = "Toggle automatic screen orientation";
constexpr const char* unsupported_part = "cannot set up the shortcut";
constexpr const char* manual_command =
    "gdbus call --session --dest com.halvaren.Vesk.Dictation --object-path "
    "/com/halvaren/Vesk/Dictation --method com.halvaren.Vesk.Dictation.Toggle";

std::optional<std::string> label_of(GtkButton* button) {
  const char* label = gtk_button_get_label(button);
  return label ? std::optional<std::string>(label) : std::nullopt;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// What holds the Calculator key on the desktop (Debian's GNOME keeps it in a
// "-static" key): ": {place} holds it for {action}", or nothing when nothing
// holds it or the port cannot tell.
std::string calculator_holder(const std::shared_ptr<DesktopShortcuts>& port) {
  if (!port)
    return "";
  return describe_chord_holder(current_platform()->profile(), *port, calculator_chord)
      .value_or(std::nullopt)
      .value_or("");
}

// What the checks need of the desktop, in the order they meet it: a shortcut
// service that binds (on XFCE, once xfsettingsd has set up the shortcuts),
// the Calculator key free for the special-key step (the desktop may hold it
// for itself or another program), and the lock screen on Super+L for the
// last step to take. Without one the probe stops before its first change,
// saying which, rather than failing a check later or waiting for what
// cannot come.
int refuse_unserved_desktop() {
  const std::shared_ptr<Platform> platform = current_platform();
  const PlatformProfile profile = platform->profile();
  const std::shared_ptr<DesktopShortcuts> port = current_platform_object();
  if (auto refused = refuse_without_shortcut_service(profile, port.get()))
    return fail_probe(*refused);
  if (auto refused = refuse_unset_up_shortcuts(*port))
    return fail_probe(*refused);
  if (auto refused = refuse_held_key(profile, *port, calculator_chord, "the Calculator key"))
    return fail_probe(*refused);
  if (auto refused = refuse_without_lock_screen_key(profile, *port))
    return fail_probe(*refused);
  return 0;
}

// The stand-in daemon on the session bus, in its current form (no
// "Shortcut"), under the daemon's name; zero when both took.
int serve_stand_in_daemon(Ref<GDBusConnection>& bus) {
  ErrorSlot error;
  bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus)
    return fail_probe(probe_bus_missing("shortcut"));
  if (auto served = serve_probe_daemon(bus, false); !served)
    return fail_probe(served.error());
  if (auto owned = own_probe_daemon_name(bus); !owned)
    return fail_probe(owned.error());
  return 0;
}

// Steps 2 to 10 on the prepared window: the first failure ends them.
int drive_shortcut_row(const RowsWindow& rows) {
  VeskPage* page = rows.page;
  GtkWindow* window = rows.window;
  const Ref<AdwPreferencesGroup> group = vesk_page_shortcut_group(page);
  const Ref<AdwActionRow> row = vesk_page_shortcut_row(page);
  const Ref<GtkBox> keys = vesk_page_shortcut_keys(page);
  const Ref<GtkButton> main_button = vesk_page_shortcut_button(page);
  GtkWidget* button = GTK_WIDGET(main_button.get());

  const std::string group_title = adw_preferences_group_get_title(group);
  const std::string row_title = adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.get()));
  if (group_title != "Keyboard shortcut" || row_title != "Press to start and stop")
    return fail_probe(fmt::format("the shortcut row reads {} / {}", quote_literal(group_title),
                                  quote_literal(row_title)));

  if (!iterate_until([&] { return is_sensitive(button); }))
    return fail_probe("the shortcut row never offered to bind against a running daemon");

  const bool keys_visible = gtk_widget_get_visible(GTK_WIDGET(keys.get()));
  if (label_of(main_button) != "Set up" || keys_visible)
    return fail_probe(fmt::format("an unbound daemon rendered {} with keys visible: {}",
                                  format_optional_text(label_of(main_button)), keys_visible));
  write_probe_line("shortcut-unbound", "offered set-up");

  const std::shared_ptr<DesktopShortcuts> port = current_platform_object();
  auto binding = [&]() -> std::optional<std::string> {
    return port ? read_bound_shortcut_text(*port) : std::nullopt;
  };
  auto capturing = [&] { return vesk_page_is_capturing(button, page); };
  auto click = [&] {
    g_signal_emit_by_name(button, "clicked");
    settle_within(probe_pump_limit);
  };

  click();
  if (!capturing() || window_visible_dialog(window) || binding())
    return fail_probe(fmt::format("Set up did not capture in place: capturing {}, dialog {}, "
                                  "bound {}",
                                  capturing(), static_cast<bool>(window_visible_dialog(window)),
                                  format_optional_text(binding())));
  send_synthetic_key_press(window, key_escape, no_modifiers);
  if (capturing() || binding())
    return fail_probe(fmt::format("Escape left capturing {}, bound {}", capturing(),
                                  format_optional_text(binding())));
  write_probe_line("shortcut-capture", "set-up waits in place, Escape keeps none");

  click();
  send_synthetic_key_press(window, key_d, control_alt);
  auto reading = [&] { return collect_key_cap_texts(GTK_WIDGET(keys.get())); };
  if (!iterate_until([&] { return reading() == "Ctrl + Alt + D"; }) || capturing())
    return fail_probe("the captured shortcut rendered as " + quote_literal(reading()));
  if (label_of(main_button) != "Change")
    return fail_probe("a bound shortcut offered " + format_optional_text(label_of(main_button)));
  write_probe_line("shortcut-bound", "Ctrl+Alt+D");

  click();
  send_synthetic_key_press(window, key_a, no_modifiers);
  if (!capturing())
    return fail_probe("a bare letter was captured as the shortcut");
  send_synthetic_key_press(window, key_calculator, no_modifiers);
  if (binding() != calculator_chord)
    return fail_probe("the Calculator key was stored as " + format_optional_text(binding()) +
                      calculator_holder(port));
  write_probe_line("shortcut-special-key", "Calculator");

  click();
  send_synthetic_key_press(window, key_o, super);
  if (!capturing() || !contains(read_action_row_subtitle(page), reserved_action))
    return fail_probe(fmt::format("a reserved key: capturing {}, subtitle {}", capturing(),
                                  quote_literal(read_action_row_subtitle(page))));
  write_probe_line("shortcut-reserved", "Super+O refused");

  send_synthetic_key_press(window, key_l, super);
  auto alert_shown = [&] {
    const Ref<GtkWindow> dialog = window_visible_dialog(window);
    return dialog && VESK_IS_ALERT_DIALOG(dialog.get());
  };
  iterate_until(alert_shown);
  {
    const Ref<GtkWindow> dialog = window_visible_dialog(window);
    if (!dialog || !VESK_IS_ALERT_DIALOG(dialog.get()))
      return fail_probe("taking Lock screen's key asked nothing");
    g_signal_emit_by_name(dialog.get(), "response", "replace");
    force_close_dialog(dialog);
    // The dialog tells it has closed when it is finalized ("destroy"),
    // which this reference would hold off.
  }
  settle_within(probe_pump_limit);
  const std::optional<Conflict> holder = port ? find_lock_screen_key_holder(*port) : std::nullopt;
  if (holder || binding() != lock_screen_chord || capturing())
    return fail_probe(fmt::format(
        "replacing left binding {}, conflict {}, capturing {}", format_optional_text(binding()),
        format_optional_text(holder ? std::optional<std::string>(holder->action) : std::nullopt),
        capturing()));
  if (const std::string subtitle = read_action_row_subtitle(page); !subtitle.empty())
    return fail_probe("a bound key kept the subtitle " + quote_literal(subtitle));
  write_probe_line("shortcut-replaced", "Super+L");
  return 0;
}

} // namespace

int run_shortcut_probe() {
  // Everything the probe may write is recorded before its first step and
  // written back on every return, once its window is gone, and before a
  // signal ends the process.
  const std::shared_ptr<Platform> platform = current_platform();
  auto recorded =
      snapshot_desktop_keys(platform->profile(), platform->shortcuts(), {lock_screen_chord});
  if (!recorded)
    return fail_probe(probe_record_failure("shortcut", recorded.error()));
  DesktopKeySnapshot snapshot = std::move(*recorded);
  const ProbeStopSignals stop([&] { static_cast<void>(snapshot.restore()); });
  // The daemon's registration and name last as long as the process.
  Ref<GDBusConnection> bus;
  const int status = [&] {
    // The session's own desktop: binding through it is what the probe checks.
    auto rows = prepare_rows_window(RowsWindowSentences::of_probe("shortcut"), RowsLayout::Page,
                                    ShortcutDesktop{}, [&] {
                                      if (const int status = serve_stand_in_daemon(bus))
                                        return status;
                                      return refuse_unserved_desktop();
                                    });
    if (!rows)
      return rows.error();
    if (!VESK_IS_VESK_PAGE(rows->page.get()))
      return fail_probe("the settings page is not the Vesk page");
    return drive_shortcut_row(*rows);
  }();
  // Put back while the signals are still taken: one that comes now waits
  // for an iteration that never comes, and cannot end the process halfway.
  return report_put_back("shortcut", status, snapshot.restore());
}

int run_unsupported_shortcut_probe() {
  // The row offers its button wherever the desktop has a shortcut service,
  // and the check would wait for a refusal that cannot come.
  const auto refuse_shortcut_service = [] {
    if (!current_platform_object())
      return 0;
    return fail_probe("the probe needs a session without a desktop shortcut service, and this "
                      "one has " +
                      shortcut_service_name(current_platform()->profile()).value_or("one"));
  };
  auto rows =
      prepare_rows_window({probe_gtk_failure("unsupported shortcut", "{}"),
                           "could not open the settings store: {}", "found no settings rows"},
                          RowsLayout::Page, ShortcutDesktop{}, refuse_shortcut_service);
  if (!rows)
    return rows.error();
  if (!VESK_IS_VESK_PAGE(rows->page.get()))
    return fail_probe("the settings page is not the Vesk page");
  VeskPage* page = rows->page;
  iterate_until([&] { return contains(read_action_row_subtitle(page), unsupported_part); });
  settle_within(probe_pump_limit);

  const Ref<GtkButton> button = vesk_page_shortcut_button(page);
  const bool button_visible = gtk_widget_get_visible(GTK_WIDGET(button.get()));
  const std::string subtitle = read_action_row_subtitle(page);
  // The command stands in a box of its own under the sentence.
  const Ref<CommandBox> command_box = vesk_page_shortcut_command(page);
  const bool command_shown = gtk_widget_get_mapped(GTK_WIDGET(command_box.get()));
  const std::string command =
      gtk_label_get_text(command_box_get_label(vesk_page_shortcut_command(page)));
  if (button_visible || !contains(subtitle, unsupported_part) || !command_shown ||
      command != manual_command)
    return fail_probe(fmt::format("the unsupported row shows button {}, {} and command {} {}",
                                  button_visible, quote_literal(subtitle), command_shown,
                                  quote_literal(command)));
  write_probe_line("shortcut-unsupported", "no button, the command to bind by hand");
  return 0;
}

} // namespace vesk
