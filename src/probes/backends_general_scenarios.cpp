// The backends probe's checks of the General tab: its groups' order, the
// transcription mode from the active model's default to a stored choice,
// and the sounds switch with the sound style's sets and preview.
#include "probes/backends_probe.hpp"

#include "adapters/client_settings.hpp"
#include "platform-core/debug_format.hpp"
#include "platform-core/dictation_daemon.hpp"
#include "probes/probe_report.hpp"
#include "settings/dictation_schema.hpp"
#include "ui/general_rows.hpp"
#include "ui/switch_row.hpp"

#include <glib/gi18n-lib.h>

namespace vesk {
namespace {

// The toast of a preview that no daemon plays, as the sound preview words
// its failures: "Vesk is not running" while nobody owns the daemon's name on
// the session bus; the failure of no known kind without a bus, or from an
// owner that refuses the preview so.
std::string expected_preview_failure() {
  // The call returns a reference that adopt takes over. Errors are not collected, so a null
  // connection is the one sign that there is no session bus.
  Ref<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus)
    return _("Could not preview sounds");
  // The call blocks for at most 1000 ms. The expected type "(b)" makes GDBus fail a reply of
  // another shape, so the boolean can be unpacked from a non-null reply without checking it again.
  Ref<GVariant> reply = adopt(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", dictation_daemon::bus_name), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
  // Starting from TRUE makes a failed query count as an owned name: the result is then the general
  // failure sentence, and "Vesk is not running" needs a definite answer of false.
  gboolean owned = TRUE;
  if (reply)
    g_variant_get(reply, "(b)", &owned);
  return owned ? _("Could not preview sounds") : _("Vesk is not running");
}

// Words a stored setting for failure messages, keeping an unset one ("nothing") apart from one
// that holds a value.
std::string stored_text(const std::optional<SettingValue>& value) {
  return value ? debug_repr(*value) : std::string("nothing");
}

} // namespace

// Compares whole lists, so a missing, extra or reordered group or row fails as surely as a renamed
// one. Hidden groups are filtered out first and do not count.
std::optional<int> BackendsRun::general_order() {
  const WidgetList groups = collect_visible_preference_groups(retain_all(find_widgets(
      GTK_WIDGET(general_page.get()), [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w); })));
  const std::vector<std::string> titles = collect_group_titles(groups);
  if (titles != std::vector<std::string>{_("Keyboard shortcut"), _("Dictation"), _("Model")})
    return fail_probe("General's groups read " + quoted_list(titles));
  // Index 1 is the Dictation group because the title check has just passed; this lookup must stay
  // after it.
  const std::vector<std::string> rows = collect_preference_row_titles(
      retain_all(find_widgets(groups[1], [](GtkWidget* w) { return ADW_IS_PREFERENCES_ROW(w); })));
  if (rows != std::vector<std::string>{"When to transcribe", "Indicator style",
                                       "Sounds on start, stop and error", "Sound style",
                                       "Stop after silence (seconds)", "Vocabulary"})
    return fail_probe("the Dictation rows read " + quoted_list(rows));
  write_probe_line("general-order", "ok");
  return std::nullopt;
}

// Polls, because the row's text may still be catching up with the active backend. It picks
// nothing, which lets stored_mode check that showing a default writes no setting.
std::optional<int> BackendsRun::mode_default() {
  const std::string as_you_speak = _("As you speak");
  if (!iterate_until([&] { return mode_text() == as_you_speak; }))
    return fail_probe("with Parakeet active the mode shows " + quote_text(mode_text()));
  write_probe_line("mode", "shows the active backend's default");
  return std::nullopt;
}

// Has to start with no stored mode: the first check fails on any value, including one left by an
// earlier choice. It ends with the batch choice stored.
std::optional<int> BackendsRun::stored_mode() {
  if (const std::optional<SettingValue> stored = read_stored_streaming_mode())
    return fail_probe("showing the default stored " + stored_text(stored));
  Ref<GtkWidget> row = mode_row();
  if (!row)
    return fail_probe("When to transcribe row");
  const std::string when_you_stop = _("When you stop");
  GListModel* list = adw_combo_row_get_model(ADW_COMBO_ROW(row.get()));
  std::optional<guint> position;
  // Finds the item by its text, so the order of the choices does not matter here. A null list
  // skips the loop and leaves the position empty, which fails below; the first match ends the
  // search.
  for (guint i = 0; list && i < g_list_model_get_n_items(list) && !position; ++i) {
    // g_list_model_get_item hands over a reference, so it is adopted and released at the end of
    // each pass.
    Ref<GObject> item = adopt(G_OBJECT(g_list_model_get_item(list, i)));
    if (GTK_IS_STRING_OBJECT(item.get()) &&
        when_you_stop == gtk_string_object_get_string(GTK_STRING_OBJECT(item.get())))
      position = i;
  }
  if (!position)
    return fail_probe("a When you stop item");
  // Setting the selection from code notifies the property's listeners just as a pick from the list
  // does, so this exercises the row's own path to the store.
  adw_combo_row_set_selected(ADW_COMBO_ROW(row.get()), *position);
  const SettingValue batch = SettingValue::choice(dictation_schema::batch_choice);
  // An empty optional compares unequal to the batch value, so the wait goes on until something is
  // stored and ends only on that exact choice.
  if (!iterate_until([&] { return read_stored_streaming_mode() == batch; }))
    return fail_probe("picking When you stop stored " + stored_text(read_stored_streaming_mode()));
  if (mode_text() != when_you_stop)
    return fail_probe("after the choice the mode shows " + quote_text(mode_text()));
  write_probe_line("mode", "a choice is stored as the user's");
  return std::nullopt;
}

// Leaves Sounds switched off on success, and sound_style depends on that when it expects an
// insensitive Preview button.
std::optional<int> BackendsRun::sounds_switch_check() {
  Ref<GtkWidget> row = sounds_switch();
  if (!row)
    return fail_probe("a Sounds switch on General");
  if (!switch_row_get_active(VESK_SWITCH_ROW(row.get())))
    return fail_probe("the Sounds switch starts off, though the schema defaults it on");
  switch_row_set_active(VESK_SWITCH_ROW(row.get()), false);
  const SettingValue off = SettingValue::boolean(false);
  if (!iterate_until([&] { return read_stored_sounds() == off; }))
    return fail_probe("turning Sounds off stored " + stored_text(read_stored_sounds()));
  write_probe_line("sounds", "the switch writes the setting");
  return std::nullopt;
}

std::optional<int> BackendsRun::sound_style() {
  Ref<GtkWidget> row = sound_style_row();
  if (!row)
    return fail_probe("a Sound style row on General");
  GListModel* list = adw_combo_row_get_model(ADW_COMBO_ROW(row.get()));
  // A model of another type gives an empty list, so the comparison below fails with a readable
  // message instead of a bad cast.
  const std::vector<std::string> strings =
      GTK_IS_STRING_LIST(list) ? collect_string_list_items(list) : std::vector<std::string>{};
  // The selection is a position: 0 is Chime, the first expected item. A row with nothing selected
  // reports GTK_INVALID_LIST_POSITION and fails the same check.
  const guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(row.get()));
  const std::vector<std::string> expected = {_("Chime"), _("Bird"),  _("Voice"),  _("Marimba"),
                                             _("Water"), _("Radio"), _("Strings")};
  if (strings != expected || selected != 0)
    return fail_probe("Sound style offers " + quoted_list(strings) + " with " +
                      std::to_string(selected) + " selected");
  Ref<GtkWidget> preview = preview_button();
  if (!preview)
    return fail_probe("a Preview button on the Sound style row");
  if (!GTK_IS_BUTTON(preview.get()))
    return fail_probe("Preview is a button");
  // Checked once without waiting, while Sounds is still off from sounds_switch_check. Switching it
  // back on below must then make the same button sensitive.
  if (is_sensitive(preview))
    return fail_probe("Preview stays sensitive with Sounds off");
  Ref<GtkWidget> sounds = sounds_switch();
  if (!sounds)
    return fail_probe("a Sounds switch on General");
  switch_row_set_active(VESK_SWITCH_ROW(sounds.get()), true);
  if (!iterate_until([&] { return is_sensitive(preview); }))
    return fail_probe("Preview stays insensitive with Sounds back on");
  // Worked out before the click, so that both the wait for the toast and the wait for its going
  // look for one fixed sentence.
  const std::string failed = expected_preview_failure();
  g_signal_emit_by_name(preview.get(), "clicked");
  // Looks for the sentence among all toast texts, so other labels such as a button's do not
  // disturb it. The same test, negated, later shows that the toast has closed.
  const auto preview_toast = [&] {
    for (const std::string& text : toast_texts())
      if (text == failed)
        return true;
    return false;
  };
  if (!iterate_until(preview_toast))
    return fail_probe("a Preview the daemon cannot hear raised no toast");
  write_probe_line("sounds", "Sound style offers the three sets and previews while on");
  // A toast closed while libadwaita 1.2 is still bringing it in has been
  // seen to crash the overlay once its hiding ends: let it settle first.
  settle_within(probe_pump_limit);
  for (const Ref<GtkWidget>& button : toast_close_buttons()) {
    if (!GTK_IS_BUTTON(button.get()))
      return fail_probe("a button");
    g_signal_emit_by_name(button.get(), "clicked");
  }
  // Clicking a close button only starts the hiding, so the scenario waits until the text is gone
  // and leaves no preview toast to the scenarios that follow.
  if (!iterate_until([&] { return !preview_toast(); }))
    return fail_probe("the Preview toast did not close");
  return std::nullopt;
}

} // namespace vesk
