// SettingsFileBackend: reads as GLib's keyfile backend reads, writes whole
// files or nothing, and follows the file's changes.
#include "adapters/settings_file_backend.hpp"

#include "adapters/settings_keyfile.hpp"
#include "platform-core/text.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace vesk {

SettingsFileError SettingsFileError::unreadable(std::string path, std::string detail) {
  SettingsFileError error;
  error.kind = Kind::Unreadable;
  error.path = std::move(path);
  error.detail = std::move(detail);
  return error;
}

SettingsFileError SettingsFileError::unwritable(std::string path, int code) {
  SettingsFileError error;
  error.kind = Kind::Unwritable;
  error.path = std::move(path);
  error.code = code;
  return error;
}

std::string SettingsFileError::message() const {
  switch (kind) {
  case Kind::Unreadable:
    return "cannot read the settings file: " + detail;
  case Kind::Unwritable:
    return "the settings file " + utf8_lossy(path) +
           " could not be written: " + os_error_text(code);
  }
  return {};
}

namespace {

thread_local SettingsFileWrites* innermost_writes = nullptr;

// Where GLib 2.74 on this system reads the administrator's defaults and locks
// (its sysconfdir, /etc, and "glib-2.0/settings").
constexpr const char* system_defaults_dir = "/etc/glib-2.0/settings";
// Above GLib's keyfile backend (10) and below dconf (100): taken in its place
// by name and by priority alike.
constexpr int backend_priority = 11;
// The flags of GLib's keyfile backend: nothing of another program's comments
// or translations is dropped when the file is written again.
constexpr GKeyFileFlags keyfile_flags =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

} // namespace

SettingsFileWrites::SettingsFileWrites() : outer_(innermost_writes) {
  innermost_writes = this;
}

SettingsFileWrites::~SettingsFileWrites() {
  innermost_writes = outer_;
}

void SettingsFileWrites::note(const SettingsFileError& error) {
  for (SettingsFileWrites* record = innermost_writes; record; record = record->outer_)
    if (!record->failure_)
      record->failure_ = error;
}

// All state is the Private's, behind its mutex: GSettings reads and writes a
// backend from every thread that has a settings object on it (the default
// backend is shared by the whole process).
struct SettingsFilePrivate {
  std::string path;
  std::string defaults_dir = system_defaults_dir;
  std::mutex mutex;
  // The keyfile as last read or written, and the bytes it came from ("" for
  // no file).
  Ref<GKeyFile> file = adopt(g_key_file_new());
  std::string text;
  Ref<GKeyFile> system = adopt(g_key_file_new()); // the administrator's defaults
  std::set<std::string> locks;
  Ref<GFileMonitor> monitor;
};

} // namespace vesk

struct _SettingsFileBackend {
  GSettingsBackend parent_instance;
  vesk::SettingsFilePrivate* p;
};

G_DEFINE_FINAL_TYPE(SettingsFileBackend, settings_file_backend, G_TYPE_SETTINGS_BACKEND)

namespace vesk {

namespace {

// A key's place in the file: the group is its path without the slashes at
// either end, the name its last part. A key of no group, or with an empty
// group or name, has none (GLib's keyfile backend refuses those too).
struct KeyPlace {
  std::string group;
  std::string name;
};

std::optional<KeyPlace> place_of(const char* key) {
  const std::string_view path(key);
  if (path.size() < 2 || path.front() != '/')
    return std::nullopt;
  const std::string_view rest = path.substr(1);
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size())
    return std::nullopt;
  return KeyPlace{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

std::string key_of(const char* group, const char* name) {
  return "/" + std::string(group) + "/" + name;
}

Ref<GKeyFile> keyfile_of(const std::string& text) {
  Ref<GKeyFile> file = adopt(g_key_file_new());
  // The text was checked line by line before (find_keyfile_fault).
  g_key_file_load_from_data(file, text.data(), text.size(), keyfile_flags, nullptr);
  return file;
}

std::optional<std::string> raw_value(GKeyFile* file, const KeyPlace& place) {
  char* value = g_key_file_get_value(file, place.group.c_str(), place.name.c_str(), nullptr);
  if (!value)
    return std::nullopt;
  GCharPtr owned(value);
  return owned.str();
}

// A stored text as a value of `type`, as GLib's keyfile backend reads it: a
// string may also stand without its quotes (people write them by hand so),
// unless it begins with a double quote.
GVariant* parse_stored(const GVariantType* type, const std::string& text) {
  if (GVariant* value = g_variant_parse(type, text.c_str(), nullptr, nullptr, nullptr))
    return value;
  if (!g_variant_type_equal(type, G_VARIANT_TYPE_STRING) || text.starts_with('"'))
    return nullptr;
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'')
      quoted += '\\';
    quoted += c;
  }
  quoted += '\'';
  return g_variant_parse(type, quoted.c_str(), nullptr, nullptr, nullptr);
}

// Every key whose stored text differs between the two files, one of them
// missing it included.
std::set<std::string> differing_keys(GKeyFile* before, GKeyFile* after) {
  std::set<std::string> keys;
  auto walk = [&keys](GKeyFile* one, GKeyFile* other) {
    StrvPtr groups(g_key_file_get_groups(one, nullptr));
    for (char** group = groups.get(); group && *group; ++group) {
      StrvPtr names(g_key_file_get_keys(one, *group, nullptr, nullptr));
      for (char** name = names.get(); name && *name; ++name) {
        const KeyPlace place{*group, *name};
        if (raw_value(one, place) != raw_value(other, place))
          keys.insert(key_of(*group, *name));
      }
    }
  };
  walk(before, after);
  walk(after, before);
  return keys;
}

std::string text_of(GKeyFile* file) {
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(file, &length, nullptr));
  return std::string(data.get(), length);
}

// Writes all of `text` to a new file beside `path`, flushes it to the disk
// and renames it over `path`; the error number of the first step that
// failed, after which the new file is gone and `path` untouched.
std::optional<int> replace_whole(const std::string& path, const std::string& text) {
  GCharPtr directory(g_path_get_dirname(path.c_str()));
  GCharPtr base(g_path_get_basename(path.c_str()));
  // GLib's keyfile backend makes a missing folder private.
  if (g_mkdir_with_parents(directory.get(), 0700) != 0)
    return errno;
  std::string temporary = std::string(directory.get()) + "/." + base.get() + "-XXXXXX";
  const int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno;
  auto fail = [&](int code) {
    g_unlink(temporary.c_str());
    return std::optional<int>(code);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR)
        continue;
      const int code = errno;
      close(fd);
      return fail(code);
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Flushed before the rename: a crash right after it must not leave the
  // name on a file whose blocks never reached the disk.
  if (fsync(fd) != 0) {
    const int code = errno;
    close(fd);
    return fail(code);
  }
  if (close(fd) != 0)
    return fail(errno);
  if (g_rename(temporary.c_str(), path.c_str()) != 0)
    return fail(errno);
  return std::nullopt;
}

enum SettingsFileProperty {
  settings_file_prop_0,
  settings_file_prop_filename,
  settings_file_prop_defaults_dir,
  settings_file_prop_count
};

GParamSpec* settings_file_props[settings_file_prop_count] = {};

// A change notice of every key in `keys`, sent with no lock held: GSettings
// may run the handlers of the calling thread's objects inside the call, and
// they read the backend.
void tell_changed(SettingsFileBackend* self, const std::set<std::string>& keys,
                  gpointer origin_tag = nullptr) {
  for (const std::string& key : keys)
    g_settings_backend_changed(G_SETTINGS_BACKEND(self), key.c_str(), origin_tag);
}

// The bytes of the file at `path` for reads alone, as GLib's keyfile backend
// reads them: a file that does not read counts as the lines before its
// faulty one, and one that cannot be read as empty. Nothing is ever written
// from such a copy: store_change reads the file strictly first.
std::string read_for_reads(const std::string& path) {
  char* data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &data, &length, nullptr))
    return {};
  GCharPtr owned(data);
  return std::string(data, length);
}

// Takes `text` as the file's contents when it is not what the copy was
// made from; gives the keys whose stored text changed with it. Under the
// lock.
std::set<std::string> take_text(SettingsFilePrivate* p, const std::string& text) {
  if (text == p->text)
    return {};
  Ref<GKeyFile> now = keyfile_of(text);
  std::set<std::string> changed = differing_keys(p->file, now);
  p->file = std::move(now);
  p->text = text;
  return changed;
}

// Reads the keyfile again after a change that someone made to it, and tells
// of every key whose stored text changed with it.
void reload(SettingsFileBackend* self) {
  SettingsFilePrivate* p = self->p;
  std::set<std::string> changed;
  {
    std::lock_guard lock(p->mutex);
    changed = take_text(p, read_for_reads(p->path));
  }
  tell_changed(self, changed);
}

void on_keyfile_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
  reload(VESK_SETTINGS_FILE_BACKEND(self));
}

// One key's new stored text, or none when it goes.
struct KeyEdit {
  KeyPlace place;
  std::optional<std::string> text;
};

// What puts one edited key back as it was.
struct KeyUndo {
  KeyPlace place;
  bool had_group = false;
  std::optional<std::string> text;
};

std::vector<KeyUndo> apply_edits(GKeyFile* file, const std::vector<KeyEdit>& edits) {
  std::vector<KeyUndo> undo;
  for (const KeyEdit& edit : edits) {
    const char* group = edit.place.group.c_str();
    const char* name = edit.place.name.c_str();
    undo.push_back({edit.place, static_cast<bool>(g_key_file_has_group(file, group)),
                    raw_value(file, edit.place)});
    if (edit.text)
      g_key_file_set_value(file, group, name, edit.text->c_str());
    else
      g_key_file_remove_key(file, group, name, nullptr);
  }
  return undo;
}

void undo_edits(GKeyFile* file, const std::vector<KeyUndo>& undo) {
  for (auto step = undo.rbegin(); step != undo.rend(); ++step) {
    const char* group = step->place.group.c_str();
    if (step->text)
      g_key_file_set_value(file, group, step->place.name.c_str(), step->text->c_str());
    else
      g_key_file_remove_key(file, group, step->place.name.c_str(), nullptr);
    if (!step->had_group)
      g_key_file_remove_group(file, group, nullptr);
  }
}

// Every write: the file read again, strictly (another program's change since
// the last read is taken first, and a file that does not read is never
// written over), `edits` applied to the copy, the whole text stored or
// nothing. The copy is edited in place while the file is as it was last
// read, so that the text comes out as GLib's backend, which keeps one copy
// for the whole run, writes it. Gives whether the text was stored; the keys
// that others changed are told either way, and on success `own` too.
bool store_change(SettingsFileBackend* self, const std::vector<KeyEdit>& edits,
                  const std::set<std::string>& own, gpointer origin_tag) {
  SettingsFilePrivate* p = self->p;
  std::optional<SettingsFileError> failure;
  std::set<std::string> outside;
  {
    std::lock_guard lock(p->mutex);
    const expected<std::string, std::string> target = follow_keyfile_links(p->path);
    const expected<std::optional<std::string>, std::string> text =
        target ? read_settings_keyfile(*target)
               : expected<std::optional<std::string>, std::string>();
    if (!target)
      failure = SettingsFileError::unreadable(p->path, target.error());
    else if (!text)
      failure = SettingsFileError::unreadable(*target, text.error());
    if (!failure) {
      const std::string before = text->value_or(std::string());
      outside = take_text(p, before);
      const std::vector<KeyUndo> undo = apply_edits(p->file, edits);
      const std::string written = text_of(p->file);
      // Nothing to store: the same text (no file and nothing in it counts).
      if (written != before) {
        if (const std::optional<int> code = replace_whole(*target, written)) {
          failure = SettingsFileError::unwritable(*target, *code);
          undo_edits(p->file, undo);
        } else {
          p->text = written;
        }
      }
    }
  }
  tell_changed(self, outside);
  if (failure) {
    SettingsFileWrites::note(*failure);
    return false;
  }
  tell_changed(self, own, origin_tag);
  return true;
}

bool writable_key(SettingsFilePrivate* p, const char* key) {
  // The locks are read once, at construction: no lock needed.
  return place_of(key) && !p->locks.contains(key);
}

GVariant* settings_file_read(GSettingsBackend* backend, const char* key, const GVariantType* type,
                             gboolean default_value) {
  // The schema's default stands as the default: the administrator's
  // defaults file counts as stored values, as GLib's backend counts it.
  if (default_value)
    return nullptr;
  const std::optional<KeyPlace> place = place_of(key);
  if (!place)
    return nullptr;
  SettingsFilePrivate* p = VESK_SETTINGS_FILE_BACKEND(backend)->p;
  std::optional<std::string> text;
  {
    std::lock_guard lock(p->mutex);
    std::optional<std::string> user = raw_value(p->file, *place);
    std::optional<std::string> system = raw_value(p->system, *place);
    text = system && (!user || p->locks.contains(key)) ? std::move(system) : std::move(user);
  }
  return text ? parse_stored(type, *text) : nullptr;
}

GVariant* settings_file_read_user_value(GSettingsBackend* backend, const char* key,
                                        const GVariantType* type) {
  return settings_file_read(backend, key, type, FALSE);
}

gboolean settings_file_get_writable(GSettingsBackend* backend, const char* key) {
  return writable_key(VESK_SETTINGS_FILE_BACKEND(backend)->p, key);
}

std::string stored_text(GVariant* value) {
  GCharPtr text(g_variant_print(value, FALSE));
  return text.str();
}

gboolean settings_file_write(GSettingsBackend* backend, const char* key, GVariant* value,
                             gpointer origin_tag) {
  SettingsFileBackend* self = VESK_SETTINGS_FILE_BACKEND(backend);
  if (!writable_key(self->p, key))
    return FALSE;
  return store_change(self, {KeyEdit{*place_of(key), stored_text(value)}}, {key}, origin_tag);
}

struct TreeEdits {
  SettingsFilePrivate* p;
  bool writable = true;
  std::vector<KeyEdit> edits;
};

gboolean add_tree_edit(gpointer key, gpointer value, gpointer data) {
  auto* tree = static_cast<TreeEdits*>(data);
  const char* name = static_cast<const char*>(key);
  if (!writable_key(tree->p, name)) {
    tree->writable = false;
    return TRUE;
  }
  tree->edits.push_back({*place_of(name), value ? std::optional<std::string>(
                                                      stored_text(static_cast<GVariant*>(value)))
                                                : std::nullopt});
  return FALSE;
}

gboolean settings_file_write_tree(GSettingsBackend* backend, GTree* tree, gpointer origin_tag) {
  SettingsFileBackend* self = VESK_SETTINGS_FILE_BACKEND(backend);
  TreeEdits edits{self->p};
  g_tree_foreach(tree, add_tree_edit, &edits);
  if (!edits.writable)
    return FALSE;
  if (!store_change(self, edits.edits, {}, origin_tag))
    return FALSE;
  g_settings_backend_changed_tree(backend, tree, origin_tag);
  return TRUE;
}

void settings_file_reset(GSettingsBackend* backend, const char* key, gpointer origin_tag) {
  SettingsFileBackend* self = VESK_SETTINGS_FILE_BACKEND(backend);
  if (!writable_key(self->p, key))
    return;
  // A failure is noted for the thread's SettingsFileWrites: GSettings'
  // resets give nothing back.
  store_change(self, {KeyEdit{*place_of(key), std::nullopt}}, {key}, origin_tag);
}

void read_system_files(SettingsFilePrivate* p) {
  const std::string defaults = p->defaults_dir + "/defaults";
  if (!g_key_file_load_from_file(p->system, defaults.c_str(), keyfile_flags, nullptr))
    p->system = adopt(g_key_file_new());
  char* locks = nullptr;
  if (!g_file_get_contents((p->defaults_dir + "/locks").c_str(), &locks, nullptr, nullptr))
    return;
  GCharPtr owned(locks);
  // One full key path a line, taken as it stands.
  StrvPtr lines(g_strsplit(locks, "\n", -1));
  for (char** line = lines.get(); line && *line; ++line)
    if (**line)
      p->locks.insert(*line);
}

void settings_file_constructed(GObject* object) {
  G_OBJECT_CLASS(settings_file_backend_parent_class)->constructed(object);
  SettingsFileBackend* self = VESK_SETTINGS_FILE_BACKEND(object);
  SettingsFilePrivate* p = self->p;
  if (p->path.empty())
    p->path = GCharPtr(g_build_filename(g_get_user_config_dir(), "glib-2.0", "settings", "keyfile",
                                        nullptr))
                  .str();
  read_system_files(p);
  take_text(p, read_for_reads(p->path));
  Ref<GFile> file = adopt(g_file_new_for_path(p->path.c_str()));
  p->monitor = adopt(g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr));
  if (p->monitor)
    g_signal_connect_object(p->monitor, "changed", G_CALLBACK(on_keyfile_changed), self,
                            G_CONNECT_DEFAULT);
}

void settings_file_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  SettingsFilePrivate* p = VESK_SETTINGS_FILE_BACKEND(object)->p;
  const char* text = g_value_get_string(value);
  switch (id) {
  case settings_file_prop_filename:
    p->path = text ? text : "";
    return;
  case settings_file_prop_defaults_dir:
    if (text)
      p->defaults_dir = text;
    return;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void settings_file_dispose(GObject* object) {
  SettingsFilePrivate* p = VESK_SETTINGS_FILE_BACKEND(object)->p;
  if (p->monitor) {
    g_file_monitor_cancel(p->monitor);
    p->monitor.reset();
  }
  G_OBJECT_CLASS(settings_file_backend_parent_class)->dispose(object);
}

void settings_file_finalize(GObject* object) {
  delete VESK_SETTINGS_FILE_BACKEND(object)->p;
  G_OBJECT_CLASS(settings_file_backend_parent_class)->finalize(object);
}

} // namespace

} // namespace vesk

static void settings_file_backend_class_init(SettingsFileBackendClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->constructed = vesk::settings_file_constructed;
  object_class->set_property = vesk::settings_file_set_property;
  object_class->dispose = vesk::settings_file_dispose;
  object_class->finalize = vesk::settings_file_finalize;
  const auto flags =
      static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  vesk::settings_file_props[vesk::settings_file_prop_filename] =
      g_param_spec_string("filename", nullptr, nullptr, nullptr, flags);
  vesk::settings_file_props[vesk::settings_file_prop_defaults_dir] =
      g_param_spec_string("defaults-dir", nullptr, nullptr, nullptr, flags);
  g_object_class_install_properties(object_class, vesk::settings_file_prop_count,
                                    vesk::settings_file_props);

  GSettingsBackendClass* backend_class = G_SETTINGS_BACKEND_CLASS(klass);
  backend_class->read = vesk::settings_file_read;
  backend_class->read_user_value = vesk::settings_file_read_user_value;
  backend_class->get_writable = vesk::settings_file_get_writable;
  backend_class->write = vesk::settings_file_write;
  backend_class->write_tree = vesk::settings_file_write_tree;
  backend_class->reset = vesk::settings_file_reset;
}

static void settings_file_backend_init(SettingsFileBackend* self) {
  self->p = new vesk::SettingsFilePrivate;
}

namespace vesk {

Ref<GSettingsBackend> settings_file_backend_new(const std::string& path,
                                                std::optional<std::string> defaults_dir) {
  return adopt(G_SETTINGS_BACKEND(
      g_object_new(VESK_TYPE_SETTINGS_FILE_BACKEND, "filename", path.c_str(), "defaults-dir",
                   defaults_dir ? defaults_dir->c_str() : nullptr, nullptr)));
}

void settings_file_backend_catch_up(GSettingsBackend* backend) {
  Ref<GSettingsBackend> used = backend ? retain(backend) : adopt(g_settings_backend_get_default());
  if (VESK_IS_SETTINGS_FILE_BACKEND(used.get()))
    reload(VESK_SETTINGS_FILE_BACKEND(used.get()));
}

void use_settings_file_backend() {
  // Registered first, so that GLib's own registration of the point later
  // finds it and keeps this implementation.
  g_io_extension_point_register(G_SETTINGS_BACKEND_EXTENSION_POINT_NAME);
  g_io_extension_point_implement(G_SETTINGS_BACKEND_EXTENSION_POINT_NAME,
                                 VESK_TYPE_SETTINGS_FILE_BACKEND, "keyfile", backend_priority);
}

} // namespace vesk
