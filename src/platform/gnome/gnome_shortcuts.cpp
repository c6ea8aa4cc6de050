// The GNOME custom keybinding, its conflicts and their release.
#include "platform/gnome/gnome_shortcuts.hpp"

#include "adapters/settings_file_backend.hpp"

#include "platform/gnome/media_keys_schema.hpp"
#include "platform/gnome/settings_access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace vesk {

namespace {

// Keys the desktop keeps for itself end so; they are never released.
constexpr std::string_view reserved_suffix = "-static";
// The path field of a holder whose schema sits at its own path.
constexpr std::string_view own_path_field = "-";

// A write that did not land: GSettings' refusal or the settings file's.
ActivationError refused_write(std::string message) {
  return ActivationError::refused(std::move(message));
}

// Used by release for text that does not split into four fields, for a path no settings object
// opens at, and for a key without the expected type.
ActivationError foreign_holder(const std::string& holder) {
  return ActivationError::refused(fmt::format("not a holder this backend made: {}", holder));
}

// GSettings aborts on a read of a key the schema lacks, so conflicts and open_media_keys_settings
// ask this before any of the three is read.
bool has_custom_keys(GSettingsSchema* schema) {
  return has_key_of_type(schema, custom_keybinding::name, "s") &&
         has_key_of_type(schema, custom_keybinding::command, "s") &&
         has_key_of_type(schema, custom_keybinding::binding, "s");
}

// A custom-keybinding entry the scan can name in a holder: GSettings must
// take it as a path, and a blank inside would shift the holder's fields.
bool is_holder_path(std::string_view path) {
  // With the path "/a b/" the holder "s /a b/ binding c" would split into "s", "/a", "b/" and
  // "binding c", and release would take "b/" for the key.
  return is_settings_path(path) && path.find(' ') == std::string_view::npos;
}

// The holder's fields: split at single blanks, the fourth keeping the rest.
std::vector<std::string_view> split_holder(std::string_view holder) {
  // The fields are views into the text passed in, which must outlive them.
  std::vector<std::string_view> fields;
  // Three cuts at most, so a chord stored with a blank stays whole: "s - k <Super> a" gives "s",
  // "-", "k" and "<Super> a". Text with fewer than three blanks gives fewer than four fields, by
  // which release and describe_gnome_holder tell that it is no holder.
  while (fields.size() < 3) {
    const std::size_t blank = holder.find(' ');
    if (blank == std::string_view::npos)
      break;
    fields.push_back(holder.substr(0, blank));
    holder.remove_prefix(blank + 1);
  }
  // Added even when no blank was found, so the result has at least one field, an empty one for
  // empty text.
  fields.push_back(holder);
  return fields;
}

// The summary is optional in a schema, hence the fall-back to the key's name. It belongs to the
// schema key, so it is copied before that reference goes. The key must exist in the schema;
// scan_schema passes names the schema itself listed.
std::string key_label(GSettingsSchema* schema, const char* key) {
  Ref<GSettingsSchemaKey> schema_key = adopt(g_settings_schema_get_key(schema, key));
  const char* summary = g_settings_schema_key_get_summary(schema_key);
  return summary ? std::string(summary) : std::string(key);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The length is tested first: for a text shorter than the suffix the subtraction would wrap
  // around and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// One conflict per string-list key of `schema_id` holding the chord.
void scan_schema(GSettingsSchemaSource* source, GSettingsBackend* backend, const char* schema_id,
                 const std::string& accelerator, const KeymapKeys& keymap,
                 std::vector<Conflict>& out) {
  Ref<GSettingsSchema> schema = lookup_schema(source, schema_id);
  if (!schema)
    return;
  // No path is given, so a relocatable schema yields no object here and adds no conflict.
  Ref<GSettings> settings = open_settings(schema, backend, std::nullopt);
  if (!settings)
    return;
  StrvPtr keys(g_settings_schema_list_keys(schema));
  for (char** key = keys.get(); key && *key; ++key) {
    const std::string_view name = *key;
    // The custom-keybindings list holds settings paths, not chords; conflicts follows those paths
    // itself. The type test keeps read_string_list away from keys that hold no string list.
    if (name == media_keys::custom_keybindings || !has_key_of_type(schema, *key, "as"))
      continue;
    for (const std::string& stored : read_string_list(settings, *key)) {
      if (!same_gnome_chord(stored, accelerator, keymap))
        continue;
      // The last field is the entry as stored, not the accelerator asked for, so a holder reads
      // like "org.gnome.desktop.wm.keybindings - close <Alt>F4". release splits it again and needs
      // this order of fields.
      out.push_back(Conflict{key_label(schema, *key), ends_with(name, reserved_suffix),
                             fmt::format("{} {} {} {}", schema_id, own_path_field, name, stored)});
      // One match is enough: release drops every entry of the key that reads as the chord, so a
      // second conflict for the same key would have nothing left to release.
      break;
    }
  }
}

} // namespace

GnomeShortcuts::GnomeShortcuts(Ref<GSettingsSchemaSource> source, Ref<GSettings> media_keys,
                               Ref<GSettings> custom, Ref<GSettingsBackend> backend,
                               KeymapReader keymap)
    : source_(std::move(source)), media_keys_(std::move(media_keys)), custom_(std::move(custom)),
      backend_(std::move(backend)), keymap_(std::move(keymap)) {}

bool GnomeShortcuts::own_path_listed() {
  const std::vector<std::string> listed =
      read_string_list(media_keys_, media_keys::custom_keybindings);
  // The comparison is by exact text, so a listed path without the final slash does not count as
  // the own one.
  return std::find(listed.begin(), listed.end(), own_keybinding_path) != listed.end();
}

// An unlisted path and an empty binding are both answered with no shortcut rather than an error.
// An error comes back only for a stored text that normalize_key_chord refuses.
vesk::expected<std::optional<std::string>, ActivationError> GnomeShortcuts::current_shortcut() {
  const std::string binding = read_string(custom_, custom_keybinding::binding);
  if (!own_path_listed() || binding.empty())
    return std::optional<std::string>();
  return vesk::transform(normalize_key_chord(binding),
                         [](std::string chord) { return std::optional<std::string>(chord); });
}

// The binding plays no part here: a listed entry whose chord was emptied still reports its
// command.
vesk::expected<std::optional<std::string>, ActivationError> GnomeShortcuts::bound_command() {
  if (!own_path_listed())
    return std::optional<std::string>();
  std::string command = read_string(custom_, custom_keybinding::command);
  if (command.empty())
    return std::optional<std::string>();
  return std::optional<std::string>(std::move(command));
}

// The three keys are written before the path is listed, so the entry is complete by the time the
// list names it. The first write that fails ends the call, and the writes before it stay.
vesk::expected<void, ActivationError> GnomeShortcuts::bind(const std::string& accelerator,
                                                           const ShortcutEntry& entry) {
  // The list is read, extended and written back as a whole; starting from an outdated copy would
  // drop a path another program has just added.
  catch_up();
  for (const auto& [key, value] : {std::pair{custom_keybinding::name, &entry.name},
                                   std::pair{custom_keybinding::command, &entry.command},
                                   std::pair{custom_keybinding::binding, &accelerator}})
    if (auto written = write_string(custom_, key, *value); !written)
      return vesk::unexpected(refused_write(std::move(written.error())));
  // Binding again only rewrites the three keys, which keeps the path from being listed twice.
  if (own_path_listed())
    return {};
  std::vector<std::string> listed = read_string_list(media_keys_, media_keys::custom_keybindings);
  listed.emplace_back(own_keybinding_path);
  if (auto written = write_string_list(media_keys_, media_keys::custom_keybindings, listed);
      !written)
    return vesk::unexpected(refused_write(std::move(written.error())));
  return {};
}

// Works in the reverse order of bind: the path leaves the list first, then the keys are reset, so
// the list never names an entry that is half cleared.
vesk::expected<void, ActivationError> GnomeShortcuts::unbind() {
  catch_up();
  std::vector<std::string> listed = read_string_list(media_keys_, media_keys::custom_keybindings);
  // Erases repeated listings too, and writes the list only if something was erased.
  if (std::erase(listed, own_keybinding_path) > 0) {
    if (auto written = write_string_list(media_keys_, media_keys::custom_keybindings, listed);
        !written)
      return vesk::unexpected(refused_write(std::move(written.error())));
  }
  // Runs even when the path was not listed, which also clears keys left by a bind that failed
  // before listing it.
  if (auto reset = reset_keys(custom_, {custom_keybinding::name, custom_keybinding::command,
                                        custom_keybinding::binding});
      !reset)
    return vesk::unexpected(refused_write(std::move(reset.error())));
  return {};
}

vesk::expected<std::vector<Conflict>, ActivationError>
GnomeShortcuts::conflicts(const std::string& accelerator) {
  std::vector<Conflict> found;
  // An accelerator that does not parse can match nothing, so the answer is an empty list and not
  // an error.
  if (!parse_key_chord(accelerator))
    return found;
  // Read once, so that every comparison of this scan uses the same keymap.
  const KeymapKeys keymap = keymap_();
  for (const char* schema_id : gnome_keybinding_schemas)
    scan_schema(source_, backend_, schema_id, accelerator, keymap, found);

  Ref<GSettingsSchema> custom_schema = lookup_schema(source_, custom_keybinding::schema_id);
  if (!custom_schema || !has_custom_keys(custom_schema))
    return found;
  // These conflicts follow those of the desktop's schemas, in the order of the list. The own entry
  // is skipped because the program's shortcut does not conflict with itself.
  for (const std::string& path : read_string_list(media_keys_, media_keys::custom_keybindings)) {
    // Entries other programs wrote may be no usable path; they are skipped.
    if (path == own_keybinding_path || !is_holder_path(path))
      continue;
    Ref<GSettings> other = open_settings(custom_schema, backend_, path);
    if (!other)
      continue;
    const std::string binding = read_string(other, custom_keybinding::binding);
    if (!same_gnome_chord(binding, accelerator, keymap))
      continue;
    // The second field carries the entry's path, because all custom keybindings share one schema
    // and release could not tell them apart without it.
    found.push_back(Conflict{read_string(other, custom_keybinding::name), false,
                             fmt::format("{} {} {} {}", custom_keybinding::schema_id, path,
                                         custom_keybinding::binding, binding)});
  }
  return found;
}

// Frees the chord in one of two ways: a custom keybinding gets an empty binding, while a
// string-list key loses its matching entries and keeps the others.
vesk::expected<void, ActivationError> GnomeShortcuts::release(const Conflict& conflict) {
  if (conflict.reserved)
    return vesk::unexpected(ActivationError::reserved(conflict.action));
  catch_up();
  const std::vector<std::string_view> fields = split_holder(conflict.holder);
  if (fields.size() < 4)
    return vesk::unexpected(foreign_holder(conflict.holder));
  // Copied because the look-up needs a terminated C string, which a view into the middle of the
  // holder is not.
  const std::string schema_id(fields[0]);
  Ref<GSettingsSchema> schema = lookup_schema(source_, schema_id.c_str());
  if (!schema)
    return vesk::unexpected(ActivationError::unreachable(fmt::format("no schema {}", schema_id)));

  // The holder may have been taken from settings another program wrote, so
  // the path and the key are checked before GSettings sees them.
  Ref<GSettings> settings =
      fields[1] == own_path_field
          ? open_settings(schema, backend_, std::nullopt)
          : (is_holder_path(fields[1]) ? open_settings(schema, backend_, fields[1])
                                       : Ref<GSettings>());
  if (!settings)
    return vesk::unexpected(foreign_holder(conflict.holder));
  const std::string key(fields[2]);

  // Only the chord is cleared; the other program's entry stays listed with its name and command.
  if (key == custom_keybinding::binding) {
    if (!has_key_of_type(schema, custom_keybinding::binding, "s"))
      return vesk::unexpected(foreign_holder(conflict.holder));
    if (auto written = write_string(settings, custom_keybinding::binding, ""); !written)
      return vesk::unexpected(refused_write(std::move(written.error())));
    return {};
  }

  // Normalized before the list is touched, so a holder with an unreadable chord fails without a
  // write.
  vesk::expected<std::string, ActivationError> chord = normalize_key_chord(fields[3]);
  if (!chord)
    return vesk::unexpected(chord.error());
  if (!has_key_of_type(schema, key.c_str(), "as"))
    return vesk::unexpected(foreign_holder(conflict.holder));
  std::vector<std::string> list = read_string_list(settings, key.c_str());
  // The form the holder stored decides: every entry the window manager reads
  // as that chord goes, whatever key name it uses.
  const KeymapKeys keymap = keymap_();
  std::erase_if(list,
                [&](const std::string& entry) { return same_gnome_chord(entry, *chord, keymap); });
  // A list left empty is written as such. A reset would bring back the schema's default, which may
  // hold the very chord being released.
  if (auto written = write_string_list(settings, key.c_str(), list); !written)
    return vesk::unexpected(refused_write(std::move(written.error())));
  return {};
}

namespace {

using SharedCallback = std::shared_ptr<std::function<void()>>;

// The key's name is ignored, so a change of any key leads to the same callback.
void on_settings_changed(GSettings*, const char*, gpointer data) {
  // A copy keeps the callback alive should it end the subscription itself.
  SharedCallback callback = *static_cast<SharedCallback*>(data);
  (*callback)();
}

// Each connection owns a heap copy of the shared pointer, which GLib deletes through the lambda
// once the connection is gone. The signal is connected without a key detail, so it covers all keys
// of the object.
gulong connect_changed(GSettings* settings, const SharedCallback& callback) {
  return g_signal_connect_data(
      settings, "changed", G_CALLBACK(on_settings_changed), new SharedCallback(callback),
      [](gpointer data, GClosure*) { delete static_cast<SharedCallback*>(data); }, GConnectFlags{});
}

} // namespace

// One watch: its callback and the objects it is connected to.
struct GnomeShortcuts::Watch {
  SharedCallback callback;
  Ref<GSettings> media_keys;
  Ref<GSettings> custom;
  gulong media_handler = 0; // both 0 once the subscription ended
  gulong custom_handler = 0;

  // A second call does nothing, as the ids are set to 0 on the first.
  void disconnect() {
    if (media_handler == 0)
      return;
    g_signal_handler_disconnect(media_keys, std::exchange(media_handler, 0));
    g_signal_handler_disconnect(custom, std::exchange(custom_handler, 0));
  }
};

// Each call makes its own pair of handlers. Writes made through this class go to the same settings
// objects and are reported too, so one bind can call back several times.
Subscription GnomeShortcuts::watch(std::function<void()> changed) {
  auto watch = std::make_shared<Watch>();
  watch->callback = std::make_shared<std::function<void()>>(std::move(changed));
  watch->media_keys = media_keys_;
  watch->custom = custom_;
  watch->media_handler = connect_changed(watch->media_keys, watch->callback);
  watch->custom_handler = connect_changed(watch->custom, watch->callback);
  // The handle holds the objects it is connected to: it may outlive the port.
  return Subscription([watch] { watch->disconnect(); });
}

void GnomeShortcuts::catch_up() {
  settings_file_backend_catch_up(backend_);
}

std::string describe_gnome_holder(std::string_view holder) {
  const std::vector<std::string_view> fields = split_holder(holder);
  if (fields.size() < 4)
    return std::string(holder);
  // For the desktop's own keys "s - k <Super>a" becomes "s k". For a custom keybinding the path
  // says more than the key, which is "binding" in the holders conflicts makes.
  if (fields[1] == own_path_field)
    return fmt::format("{} {}", fields[0], fields[2]);
  return fmt::format("{} {}", fields[0], fields[1]);
}

std::unique_ptr<GnomeShortcuts> open_media_keys_settings(GSettingsSchemaSource* source,
                                                         GSettingsBackend* backend,
                                                         KeymapReader keymap) {
  Ref<GSettingsSchema> media_schema = lookup_schema(source, media_keys::schema_id);
  if (!media_schema || !has_key_of_type(media_schema, media_keys::custom_keybindings, "as"))
    return nullptr;
  Ref<GSettingsSchema> custom_schema = lookup_schema(source, custom_keybinding::schema_id);
  if (!custom_schema || !has_custom_keys(custom_schema))
    return nullptr;
  Ref<GSettings> media_keys = open_settings(media_schema, backend, std::nullopt);
  // The custom-keybinding schema is relocatable, so this object needs the own path; conflicts
  // opens the same schema at the paths of other entries.
  Ref<GSettings> custom =
      open_settings(custom_schema, backend, std::string_view(own_keybinding_path));
  if (!media_keys || !custom)
    return nullptr;
  // Filled in here so that conflicts, release and keymap() can call the reader without testing it.
  if (!keymap)
    keymap = default_keymap_keys;
  // The source and the backend are only borrowed from the caller, so references of their own are
  // taken; the two settings objects are handed over.
  return std::make_unique<GnomeShortcuts>(retain(source), std::move(media_keys), std::move(custom),
                                          retain(backend), std::move(keymap));
}

} // namespace vesk
