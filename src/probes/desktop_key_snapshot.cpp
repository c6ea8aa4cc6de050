// Recording and restoring the desktop keys a probe may write.
#include "probes/desktop_key_snapshot.hpp"

#include "probes/probe_report.hpp"

#include "freedesktop/dbus_call.hpp"
#include "platform-core/key_chord.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/gnome/media_keys_schema.hpp"
#include "platform/gnome/settings_access.hpp"
#include "platform/kde/kde_shortcuts.hpp"
#include "platform/kde/kglobalaccel_names.hpp"
#include "platform/kde/qt_keys.hpp"
#include "platform/xfce/xfce_shortcuts.hpp"
#include "platform/xfce/xfconf_client.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace vesk {

namespace {

// ---- GNOME -------------------------------------------------------------------------

Ref<GSettings> open_key_settings(GSettingsSchemaSource* source, GSettingsBackend* backend,
                                 const std::string& schema_id,
                                 const std::optional<std::string>& path) {
  // GSettings ends the program when it is asked for a schema that is not installed, so the schema
  // is looked up first; an empty result makes restore_gnome() pass over the key.
  Ref<GSettingsSchema> schema = lookup_schema(source, schema_id.c_str());
  if (!schema)
    return {};
  return open_settings(schema, backend,
                       path ? std::optional<std::string_view>(*path) : std::nullopt);
}

// Keeps one entry per schema, path and key. The first reading stands, so a path named twice, once
// in the desktop's list and once by the caller, is recorded once.
void record(std::vector<SavedDesktopKey>& keys, GSettings* settings, const char* schema_id,
            const std::optional<std::string>& path, const char* key) {
  const bool known = std::any_of(keys.begin(), keys.end(), [&](const SavedDesktopKey& saved) {
    return saved.schema_id == schema_id && saved.path == path && saved.key == key;
  });
  if (known)
    return;
  // A key without a user value gives null here, which restore_gnome() takes to mean that the key
  // was at its default.
  keys.push_back({schema_id, path, key, adopt(g_settings_get_user_value(settings, key))});
}

// Compared as the GNOME port compares them, so that every list its release
// may change is recorded.
bool holds_chord(const std::vector<std::string>& bindings, const std::vector<std::string>& chords,
                 const KeymapKeys& keymap) {
  return std::any_of(bindings.begin(), bindings.end(), [&](const std::string& binding) {
    return std::any_of(chords.begin(), chords.end(), [&](const std::string& chord) {
      return same_gnome_chord(binding, chord, keymap);
    });
  });
}

// What could not be written back, one text per key.
std::vector<std::string> restore_gnome(GSettingsSchemaSource* source, GSettingsBackend* backend,
                                       const std::vector<SavedDesktopKey>& keys) {
  std::vector<std::string> failures;
  for (const SavedDesktopKey& saved : keys) {
    Ref<GSettings> settings = open_key_settings(source, backend, saved.schema_id, saved.path);
    if (!settings)
      continue;
    Ref<GVariant> now = adopt(g_settings_get_user_value(settings, saved.key.c_str()));
    // Default then and default now is the same, and so are two equal values; a value on one side
    // only is a difference. Unchanged keys are not written, so their watchers hear nothing.
    const bool same = saved.user_value ? now && g_variant_equal(now, saved.user_value) : !now;
    if (same)
      continue;
    if (auto put = put_back_key(settings, saved.key.c_str(), saved.user_value); !put)
      failures.push_back(saved.schema_id + (saved.path ? " " + *saved.path : std::string()) + " " +
                         saved.key + ": " + put.error());
  }
  // The program may end right after this: the writes must have left.
  g_settings_sync();
  return failures;
}

// ---- XFCE --------------------------------------------------------------------------

// The user's roots of the two bases; the defaults are never written.
constexpr const char* xfce_user_roots[] = {"/commands/custom", "/xfwm4/custom"};

// True for names strictly below the root. For "/commands/custom", which has 16 characters, the
// name needs a slash at index 16: "/commands/custom/a" passes, while "/commands/customs/a" and the
// root itself do not.
bool under_root(const std::string& name, const std::string& root) {
  return name.size() > root.size() && name.compare(0, root.size(), root) == 0 &&
         name[root.size()] == '/';
}

void restore_xfce(const std::string& channel, Ref<GDBusConnection> bus,
                  const SavedXfconfShortcuts& saved) {
  const XfconfClient client(channel, std::move(bus));
  for (const std::string& root : saved.roots) {
    // A root that cannot be read is left as it is, since without its present content there is no
    // telling which properties the run added.
    auto now = client.get_all_xfconf_properties(root);
    if (!now)
      continue;
    auto recorded = [&](const std::string& name) -> const Ref<GVariant>* {
      for (const auto& [property, value] : saved.properties)
        if (property == name)
          return &value;
      return nullptr;
    };
    for (const XfconfProperty& property : *now)
      if (!recorded(property.name))
        (void)client.reset_xfconf_property(property.name, false);
    // The saved list holds both roots' properties, while `now` covers one root. Without the root
    // test a property of the other root would look missing and be written for nothing.
    for (const auto& [name, value] : saved.properties) {
      if (!under_root(name, root))
        continue;
      const auto current = std::find_if(now->begin(), now->end(),
                                        [&](const XfconfProperty& p) { return p.name == name; });
      if (current == now->end() || !g_variant_equal(current->value, value))
        (void)client.set_xfconf_property(name, value);
    }
  }
}

// ---- KDE ---------------------------------------------------------------------------

vesk::expected<Ref<GVariant>, std::string> call_kglobalaccel(GDBusConnection* bus,
                                                             const char* method,
                                                             GVariant* parameters,
                                                             const char* reply_type) {
  auto reply = call_method_sync(bus, kglobalaccel::bus_name, kglobalaccel::object_path,
                                kglobalaccel::interface_name, method, parameters, reply_type,
                                main_thread_call_timeout);
  if (!reply)
    return vesk::unexpected(std::string(method) + ": " + reply.error().message);
  return std::move(*reply);
}

// The id travels as an array of four strings with the component first and the action second. It is
// returned as a floating reference that the g_variant_new() call it is passed to takes over, so
// callers do not free it.
GVariant* action_id(const std::string& component, const std::string& action) {
  const char* ids[] = {component.c_str(), action.c_str(), "", ""};
  return g_variant_new_strv(ids, 4);
}

// The action's key sequences as KGlobalAccel gives them ("a(ai)").
vesk::expected<Ref<GVariant>, std::string>
read_sequences(GDBusConnection* bus, const std::string& component, const std::string& action) {
  auto reply = call_kglobalaccel(bus, "shortcutKeys",
                                 g_variant_new("(@as)", action_id(component, action)), "(a(ai))");
  if (!reply)
    return vesk::unexpected(reply.error());
  return adopt(g_variant_get_child_value(*reply, 0));
}

vesk::expected<std::vector<std::string>, std::string> registered_components(GDBusConnection* bus) {
  auto reply = call_kglobalaccel(bus, "allMainComponents", nullptr, "(aas)");
  if (!reply)
    return vesk::unexpected(reply.error());
  std::vector<std::string> names;
  Ref<GVariant> list = adopt(g_variant_get_child_value(*reply, 0));
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    Ref<GVariant> entry = adopt(g_variant_get_child_value(list, i));
    // Taking child 0 of an empty entry would be out of range. The first string of an entry is the
    // component's name, the only part used here.
    if (g_variant_n_children(entry) == 0)
      continue;
    Ref<GVariant> name = adopt(g_variant_get_child_value(entry, 0));
    names.emplace_back(g_variant_get_string(name, nullptr));
  }
  return names;
}

bool is_launcher_name(std::string_view name) {
  return name.starts_with(kglobalaccel::launcher_prefix);
}

// Nothing means no regular file or one that cannot be opened, while an empty file gives an empty
// text; restore_kde() needs the two apart to bring back a file that was empty and is gone. Binary
// mode keeps the bytes as they are for its comparison.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void set_sequences(GDBusConnection* bus, const std::string& component, const std::string& action,
                   GVariant* sequences) {
  (void)call_kglobalaccel(bus, "setForeignShortcutKeys",
                          g_variant_new("(@as@a(ai))", action_id(component, action), sequences),
                          "()");
}

void restore_kde(GDBusConnection* bus, const SavedKdeShortcuts& saved) {
  // KGlobalAccel drops a key that another action holds, so every key the
  // run moved is let go first: the launcher components the probe
  // registered are cleared and unregistered, and each recorded action whose
  // keys changed is cleared; then the recorded keys go back.
  if (auto now = registered_components(bus)) {
    for (const std::string& name : *now) {
      // Only a launcher component that was not registered at the snapshot is removed; one the user
      // already had keeps its registration, and its keys are handled with the recorded ones below.
      if (!is_launcher_name(name) || saved.components.contains(name))
        continue;
      set_sequences(bus, name, kglobalaccel::launch_action,
                    g_variant_new_array(G_VARIANT_TYPE("(ai)"), nullptr, 0));
      (void)call_kglobalaccel(bus, "unregister",
                              g_variant_new("(ss)", name.c_str(), kglobalaccel::launch_action),
                              "(b)");
    }
  }
  std::vector<const SavedKdeShortcuts::ActionKeys*> changed;
  for (const SavedKdeShortcuts::ActionKeys& keys : saved.keys) {
    auto now = read_sequences(bus, keys.component, keys.action);
    if (now && g_variant_equal(*now, keys.sequences))
      continue;
    changed.push_back(&keys);
    set_sequences(bus, keys.component, keys.action,
                  g_variant_new_array(G_VARIANT_TYPE("(ai)"), nullptr, 0));
  }
  // Needs every changed action cleared beforehand. If the run had moved a key from action A to
  // action B, giving it back to A while B still held it would lose it.
  for (const SavedKdeShortcuts::ActionKeys* keys : changed)
    set_sequences(bus, keys->component, keys->action, keys->sequences);
  if (saved.applications_dir.empty())
    return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(saved.applications_dir, error)) {
    const std::string name = entry.path().filename().string();
    const bool recorded = std::any_of(saved.launcher_files.begin(), saved.launcher_files.end(),
                                      [&](const auto& file) { return file.first == name; });
    // Only a file with the launcher prefix that the snapshot did not record is removed; files
    // under other names stay.
    if (is_launcher_name(name) && !recorded)
      std::filesystem::remove(entry.path(), error);
  }
  for (const auto& [name, text] : saved.launcher_files) {
    const std::filesystem::path path = saved.applications_dir / name;
    // A missing file reads as nothing, which never equals a recorded text, so it is written again
    // just like a changed one.
    if (read_regular_file(path) == text)
      continue;
    std::filesystem::create_directories(saved.applications_dir, error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
}

} // namespace

DesktopKeySnapshot& DesktopKeySnapshot::operator=(DesktopKeySnapshot&& other) noexcept {
  if (this != &other) {
    // This snapshot's own records are about to be overwritten, so what they cover is put back
    // first; the failure texts have no way out of an operator and are dropped.
    static_cast<void>(restore());
    keys_ = std::move(other.keys_);
    source_ = std::move(other.source_);
    backend_ = std::move(other.backend_);
    xfconf_ = std::move(other.xfconf_);
    xfconf_channel_ = std::move(other.xfconf_channel_);
    xfconf_bus_ = std::move(other.xfconf_bus_);
    kde_ = std::move(other.kde_);
    kde_bus_ = std::move(other.kde_bus_);
    // The duty to restore moves with the records: `other` is no longer pending, so its restore()
    // returns at once.
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

DesktopKeySnapshot DesktopKeySnapshot::take_gnome(const std::vector<std::string>& chords,
                                                  const std::vector<std::string>& extra_paths,
                                                  GSettingsSchemaSource* source,
                                                  GSettingsBackend* backend,
                                                  const KeymapKeys& keymap) {
  DesktopKeySnapshot snapshot;
  // A null source stands for the default one. A set `source_` is also what tells restore() that
  // there is a GNOME part, so it is kept even when no key gets recorded.
  snapshot.source_ = retain(source ? source : g_settings_schema_source_get_default());
  snapshot.backend_ = retain(backend);
  snapshot.pending_ = true;
  GSettingsSchemaSource* schemas = snapshot.source_;
  std::vector<SavedDesktopKey>& keys = snapshot.keys_;

  std::vector<std::string> paths;
  Ref<GSettingsSchema> media_schema = lookup_schema(schemas, media_keys::schema_id);
  // Reading a key the schema lacks would end the program, so presence and type are checked before
  // the list is touched.
  if (media_schema && has_key_of_type(media_schema, media_keys::custom_keybindings, "as")) {
    Ref<GSettings> media = open_settings(media_schema, backend, std::nullopt);
    if (media) {
      // The list itself is recorded along with the entries it names, so an entry the run adds to
      // it disappears again.
      record(keys, media, media_keys::schema_id, std::nullopt, media_keys::custom_keybindings);
      paths = read_string_list(media, media_keys::custom_keybindings);
    }
  }
  // Paths outside the list are read too: a keybinding that does not exist yet is recorded with
  // unset keys, and restoring resets whatever the run wrote there.
  paths.emplace_back(own_keybinding_path);
  paths.insert(paths.end(), extra_paths.begin(), extra_paths.end());

  Ref<GSettingsSchema> custom_schema = lookup_schema(schemas, custom_keybinding::schema_id);
  if (custom_schema) {
    for (const std::string& path : paths) {
      // Entries other programs wrote may be no usable path.
      Ref<GSettings> custom = open_settings(custom_schema, backend, path);
      if (!custom)
        continue;
      for (const char* key :
           {custom_keybinding::name, custom_keybinding::command, custom_keybinding::binding})
        if (has_key_of_type(custom_schema, key, "s"))
          record(keys, custom, custom_keybinding::schema_id, path, key);
    }
  }

  for (const char* schema_id : gnome_keybinding_schemas) {
    Ref<GSettingsSchema> schema = lookup_schema(schemas, schema_id);
    if (!schema)
      continue;
    Ref<GSettings> settings = open_settings(schema, backend, std::nullopt);
    if (!settings)
      continue;
    StrvPtr names(g_settings_schema_list_keys(schema));
    // Only string lists are read, and only those holding one of the chords are recorded; the type
    // test has to come first because the read expects a list.
    for (char** key = names.get(); key && *key; ++key)
      if (has_key_of_type(schema, *key, "as") &&
          holds_chord(read_string_list(settings, *key), chords, keymap))
        record(keys, settings, schema_id, std::nullopt, *key);
  }
  return snapshot;
}

vesk::expected<DesktopKeySnapshot, std::string>
DesktopKeySnapshot::take_xfce(const XfconfClient& client) {
  SavedXfconfShortcuts saved;
  // Either root failing fails the whole snapshot: half a record would let the run change shortcuts
  // that cannot be put back.
  for (const char* root : xfce_user_roots) {
    auto properties = client.get_all_xfconf_properties(root);
    if (!properties)
      return vesk::unexpected(properties.error().message());
    saved.roots.emplace_back(root);
    for (XfconfProperty& property : *properties)
      saved.properties.emplace_back(std::move(property.name), std::move(property.value));
  }
  DesktopKeySnapshot snapshot;
  snapshot.xfconf_ = std::move(saved);
  // restore() builds its own client from the channel and the connection, so the snapshot does not
  // need the caller's client to live on.
  snapshot.xfconf_channel_ = client.channel();
  snapshot.xfconf_bus_ = retain(client.connection());
  snapshot.pending_ = true;
  return snapshot;
}

vesk::expected<DesktopKeySnapshot, std::string>
DesktopKeySnapshot::take_kde(KdeShortcuts& port, const std::vector<std::string>& chords) {
  GDBusConnection* bus = port.bus();
  SavedKdeShortcuts saved;
  auto components = registered_components(bus);
  if (!components)
    return vesk::unexpected(components.error());
  auto own = port.list_own_launchers();
  if (!own)
    return vesk::unexpected(own.error().message());
  std::set<std::string> own_names;
  for (const KdeLauncher& launcher : *own)
    own_names.insert(launcher.component);

  // One action can turn up more than once, as a launcher and again as the holder of one or more
  // chords; it is read once, and a failed read fails the snapshot.
  auto keep_keys = [&](const std::string& component,
                       const std::string& action) -> vesk::expected<void, std::string> {
    for (const SavedKdeShortcuts::ActionKeys& known : saved.keys)
      if (known.component == component && known.action == action)
        return {};
    auto sequences = read_sequences(bus, component, action);
    if (!sequences)
      return vesk::unexpected(sequences.error());
    saved.keys.push_back({component, action, std::move(*sequences)});
    return {};
  };
  for (const std::string& name : *components) {
    // Every component name is kept, not just the launchers', since restore_kde() tells newly
    // registered ones by their absence from this set.
    saved.components.insert(name);
    if (own_names.contains(name) || is_launcher_name(name))
      if (auto kept = keep_keys(name, kglobalaccel::launch_action); !kept)
        return vesk::unexpected(kept.error());
  }
  for (const std::string& chord : chords) {
    const std::optional<std::int32_t> code = port.key_code(chord);
    if (!code)
      continue;
    auto reply = call_kglobalaccel(bus, "globalShortcutsByKey", shortcuts_by_key_arguments(*code),
                                   shortcuts_by_key_reply);
    if (!reply)
      return vesk::unexpected(reply.error());
    Ref<GVariant> records = adopt(g_variant_get_child_value(*reply, 0));
    for (gsize i = 0; i < g_variant_n_children(records); ++i) {
      Ref<GVariant> holder = adopt(g_variant_get_child_value(records, i));
      const char* action = nullptr;
      const char* component = nullptr;
      // The "&s" format lends pointers into `holder`, which lives until the end of the pass;
      // keep_keys() copies them into strings. The record has the action first and the component
      // third, the reverse of keep_keys()'s argument order.
      g_variant_get_child(holder, 0, "&s", &action);
      g_variant_get_child(holder, 2, "&s", &component);
      if (auto kept = keep_keys(component, action); !kept)
        return vesk::unexpected(kept.error());
    }
  }
  if (!port.application_dirs().empty()) {
    saved.applications_dir = port.application_dirs().front();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(saved.applications_dir, error)) {
      const std::string name = entry.path().filename().string();
      if (!is_launcher_name(name) && !own_names.contains(name))
        continue;
      if (std::optional<std::string> text = read_regular_file(entry.path()))
        saved.launcher_files.emplace_back(name, std::move(*text));
    }
  }
  DesktopKeySnapshot snapshot;
  snapshot.kde_ = std::move(saved);
  snapshot.kde_bus_ = retain(bus);
  snapshot.pending_ = true;
  return snapshot;
}

void DesktopKeySnapshot::add(DesktopKeySnapshot other) {
  // Taken first, whatever this one's state: `other` goes at the end of this
  // call, and with its records moved out it must put nothing back.
  const bool other_pending = std::exchange(other.pending_, false);
  // GNOME records are joined, and all of them are then restored through the source and backend of
  // `other`. An XFCE or KDE part has neither records nor source, so it leaves the GNOME side
  // untouched.
  if (!other.keys_.empty() || (!source_ && other.source_)) {
    keys_.insert(keys_.end(), other.keys_.begin(), other.keys_.end());
    source_ = std::move(other.source_);
    backend_ = std::move(other.backend_);
  }
  if (other.xfconf_) {
    xfconf_ = std::move(other.xfconf_);
    xfconf_channel_ = std::move(other.xfconf_channel_);
    xfconf_bus_ = std::move(other.xfconf_bus_);
  }
  if (other.kde_) {
    kde_ = std::move(other.kde_);
    kde_bus_ = std::move(other.kde_bus_);
  }
  pending_ = pending_ || other_pending;
}

std::vector<std::string> DesktopKeySnapshot::restore() {
  std::vector<std::string> failures;
  // The flag is cleared before the work, so a second call does nothing and reports no failures.
  if (!std::exchange(pending_, false))
    return failures;
  // GSettings and the session bus tell this process's own watchers of a
  // change on the main context; from this thread they would be told inside
  // the writes.
  std::thread worker([this, &failures] {
    // GLib objects made on this thread bind to its default context. A context of its own keeps the
    // notices of those objects apart from the main one.
    Ref<GMainContext> context = adopt(g_main_context_new());
    g_main_context_push_thread_default(context);
    // Only the GNOME part gives failure texts; the other two drop what their calls report.
    if (source_)
      failures = restore_gnome(source_, backend_, keys_);
    if (xfconf_)
      restore_xfce(xfconf_channel_, xfconf_bus_, *xfconf_);
    if (kde_)
      restore_kde(kde_bus_, *kde_);
    g_main_context_pop_thread_default(context);
  });
  worker.join();
  return failures;
}

vesk::expected<DesktopKeySnapshot, std::string>
snapshot_desktop_keys(PlatformProfile profile, const std::shared_ptr<DesktopShortcuts>& port,
                      const std::vector<std::string>& chords,
                      const std::vector<std::string>& extra_paths, bool gnome_keys) {
  DesktopKeySnapshot snapshot;
  if (profile == PlatformProfile::Gnome || gnome_keys) {
    // The cast gives null for a null port or another desktop's port, as when `gnome_keys` asks for
    // these keys elsewhere; the default keymap then stands in.
    const auto* gnome = dynamic_cast<const GnomeShortcuts*>(port.get());
    snapshot = DesktopKeySnapshot::take_gnome(chords, extra_paths, nullptr, nullptr,
                                              gnome ? gnome->keymap() : default_keymap_keys());
  }
  // Starts as an empty snapshot, so with a port that is neither XFCE's nor KDE's the add() below
  // changes nothing.
  vesk::expected<DesktopKeySnapshot, std::string> part = DesktopKeySnapshot();
  if (auto* xfce = dynamic_cast<XfceShortcuts*>(port.get()))
    part = DesktopKeySnapshot::take_xfce(xfce->client());
  else if (auto* kde = dynamic_cast<KdeShortcuts*>(port.get()))
    part = DesktopKeySnapshot::take_kde(*kde, chords);
  if (!part)
    return vesk::unexpected(part.error());
  snapshot.add(std::move(*part));
  return snapshot;
}

// Gives back the status it was passed unless something failed: status 0 with two failures prints
// two sentences and returns 1, so a probe whose checks passed still ends as failed.
int report_put_back(std::string_view probe, int status, const std::vector<std::string>& failures) {
  for (const std::string& failure : failures) {
    fail_put_back(probe_sentence(probe, "could not put back the desktop's key " + failure));
    status = 1;
  }
  return status;
}

} // namespace vesk
