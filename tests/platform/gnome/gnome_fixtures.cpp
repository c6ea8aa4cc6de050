// GNOME stand-ins for tests: schemas, keyfile settings and a scripted shell.
#define G_SETTINGS_ENABLE_BACKEND
#include "gnome_fixtures.hpp"

#include "adapters/settings_file_backend.hpp"

#include <gio/gsettingsbackend.h>

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>

namespace vesk::test {

namespace {
const std::filesystem::path system_schema_dir = "/usr/share/glib-2.0/schemas";
}

// Both a failed context and a failed compile leave `keymap` null, so the one check below covers
// them.
KeymapKeys keymap_of_layout(const char* layouts, const char* variants) {
  // Only the machine's keyboard data: no XKB_DEFAULT_* of the environment.
  const std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(
      xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
  // The last field, the options, is null, as `variants` is by default; since the context ignores
  // the environment, XKB_DEFAULT_OPTIONS cannot fill it.
  const xkb_rule_names names{"evdev", "pc105", layouts, variants, nullptr};
  const std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
      context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
              : nullptr,
      xkb_keymap_unref);
  if (!keymap)
    throw std::runtime_error(fmt::format("xkbcommon has no keymap for {}", layouts));
  // The keymap is released on return, so the result must not point into it.
  return keymap_keys(keymap.get());
}

// Copies, compiles and then loads, in that order: the loader needs the compiled file that
// glib-compile-schemas leaves in the directory. A failing step throws, so a constructed fixture
// has a source.
SchemaFixture::SchemaFixture(const std::vector<std::string>& system_files,
                             const std::vector<std::pair<std::string, std::string>>& extra_files) {
  for (const std::string& file : system_files)
    std::filesystem::copy_file(system_schema_dir / file, dir_ / file);
  for (const auto& [file, content] : extra_files)
    write_file(dir_ / file, content);
  // A named string, because argv keeps a pointer into it until the compiler has run.
  const std::string dir = dir_.path().string();
  // With --strict an error in any schema fails the whole run instead of leaving the faulty file
  // out. A schema that refers to another file's schema or enum therefore needs that file in the
  // lists too.
  const char* argv[] = {"glib-compile-schemas", "--strict", dir.c_str(), nullptr};
  char* err = nullptr;
  int status = 0;
  ErrorSlot error;
  // False means only that the program could not be run; its own failure arrives in `status` and is
  // checked below.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, nullptr, &err, &status, error.out()))
    throw std::runtime_error("glib-compile-schemas: " + error.take().message);
  const GCharPtr err_text(err);
  if (!g_spawn_check_wait_status(status, nullptr))
    throw std::runtime_error("glib-compile-schemas failed: " + err_text.str());
  // The null parent ends lookups at this directory, even recursive ones.
  GSettingsSchemaSource* source =
      g_settings_schema_source_new_from_directory(dir.c_str(), nullptr, TRUE, error.out());
  if (!source)
    throw std::runtime_error("no schema source: " + error.take().message);
  source_ = adopt(source);
}

// `dir_` is declared before `folder_`, so it exists when the default folder is derived from it.
// The locks and the initial text are on disk before the backend is created.
KeyfileSettings::KeyfileSettings(const std::vector<std::string>& locked, const std::string& initial,
                                 std::filesystem::path folder)
    : folder_(folder.empty() ? dir_ / "settings" : std::move(folder)) {
  // One key path per line; no locked keys give an empty file.
  std::string locks;
  for (const std::string& key : locked)
    locks += key + "\n";
  write_file(dir_ / "defaults" / "locks", locks);
  std::filesystem::create_directories(folder_);
  // An empty `initial` leaves the file alone, so a second object on the same folder starts with
  // what the first one wrote.
  if (!initial.empty())
    write_file(file(), initial);
  // The program's own keyfile backend, as GSettings takes it in the
  // program; the locks are read from the defaults directory.
  backend_ = settings_file_backend_new(file().string(), (dir_ / "defaults").string());
}

// Text that does not parse gives an empty map, the same as text without keys. A key `enabled` in
// group `org/gnome/shell` is found as "org/gnome/shell/enabled".
std::map<std::string, std::string> keyfile_values(const std::string& text) {
  std::map<std::string, std::string> values;
  Ref<GKeyFile> file = adopt(g_key_file_new());
  if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return values;
  StrvPtr groups(g_key_file_get_groups(file, nullptr));
  for (char** group = groups.get(); group && *group; ++group) {
    StrvPtr keys(g_key_file_get_keys(file, *group, nullptr, nullptr));
    for (char** key = keys.get(); key && *key; ++key) {
      // The raw value: a string setting keeps its GVariant quotes, so `name='x'` yields 'x' with
      // them.
      GCharPtr value(g_key_file_get_value(file, *group, *key, nullptr));
      values[std::string(*group) + "/" + *key] = value.str();
    }
  }
  return values;
}

// The error_code overload makes a failed check count as a file that is not there, rather than
// throwing.
std::string KeyfileSettings::contents() const {
  std::error_code error;
  if (!std::filesystem::exists(file(), error))
    return {};
  return read_file(file());
}

// The lookup comes first because GSettings aborts the process on a missing schema, while a throw
// fails just the test. A relocatable schema has no path of its own and needs `path`.
Ref<GSettings> KeyfileSettings::open(GSettingsSchemaSource* source, const char* schema_id,
                                     const char* path) const {
  Ref<GSettingsSchema> schema = adopt(g_settings_schema_source_lookup(source, schema_id, TRUE));
  if (!schema)
    throw std::runtime_error(std::string("no schema ") + schema_id);
  return adopt(g_settings_new_full(schema, backend_, path));
}

// A refused write, such as one to a locked key, is recorded as a test failure, and the test goes
// on.
void set_list(GSettings* settings, const char* key, const std::vector<std::string>& value) {
  // Borrows the strings of `value`, which outlive the call; GLib finds the end by the null added
  // last.
  std::vector<const char*> list;
  for (const std::string& entry : value)
    list.push_back(entry.c_str());
  list.push_back(nullptr);
  if (!g_settings_set_strv(settings, key, list.data()))
    ADD_FAILURE() << "could not write " << key;
}

std::vector<std::string> get_list(GSettings* settings, const char* key) {
  StrvPtr list(g_settings_get_strv(settings, key));
  std::vector<std::string> out;
  for (char** entry = list.get(); *entry; ++entry)
    out.emplace_back(*entry);
  return out;
}

std::string get_string(GSettings* settings, const char* key) {
  return GCharPtr(g_settings_get_string(settings, key)).str();
}

// The builder takes over floating values, so freshly made variants can be passed without releasing
// them, but such a list serves for one call only. No entries still give a valid empty a{sv}, as
// the type is fixed at the start.
Ref<GVariant> extension_info(const std::vector<std::pair<const char*, GVariant*>>& entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : entries)
    g_variant_builder_add(&builder, "{sv}", key, value);
  return adopt_variant(g_variant_builder_end(&builder));
}

Ref<GVariant> system_extension(double state, std::optional<bool> can_change, const char* error) {
  std::vector<std::pair<const char*, GVariant*>> entries = {
      {"type", g_variant_new_double(1)},
      {"state", g_variant_new_double(state)},
  };
  // Tests whether there is an answer, not what it is: false is still sent as canChange false.
  if (can_change)
    entries.emplace_back("canChange", g_variant_new_boolean(*can_change));
  if (error)
    entries.emplace_back("error", g_variant_new_string(error));
  return extension_info(entries);
}

// ---- The scripted shell -----------------------------------------------------

FakeShell::FakeShell(PropertyTypes types) : types_(types) {
  // Set without the mutex, since the serving thread does not exist yet.
  properties_["UserExtensionsEnabled"] = adopt_variant(g_variant_new_boolean(TRUE));
  properties_["ShellVersion"] = adopt_variant(g_variant_new_string("43.9"));
  // `infos_` must never be empty: on_method_call takes its front without looking.
  infos_ = {extension_info({})};
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) {
    // The destructor does not run when the constructor throws, so the context is released by hand
    // here and below.
    g_main_context_unref(context_);
    throw std::runtime_error("the fake shell needs the test's session bus");
  }
  // Carries the outcome of the start from the thread: an empty string for success, otherwise the
  // reason.
  std::promise<std::string> ready;
  std::future<std::string> started = ready.get_future();
  thread_ = std::thread([this, bus_address = std::string(address),
                         ready = std::move(ready)]() mutable { serve(bus_address, ready); });
  // Blocks until the name is owned, so a test can call the shell as soon as the constructor
  // returns.
  const std::string failure = started.get();
  if (!failure.empty()) {
    // Destroying a joinable std::thread ends the process, so it is joined before the throw; the
    // context goes after its last user.
    thread_.join();
    g_main_context_unref(context_);
    throw std::runtime_error(failure);
  }
}

FakeShell::~FakeShell() {
  // The gate opens first: a held reply blocks the serving thread inside a handler, where it would
  // not see `stopping_`. The flag is set before the wakeup so that the woken loop finds it; a
  // wakeup that comes before the loop blocks still ends its next wait.
  release_.open();
  stopping_ = true;
  g_main_context_wakeup(context_);
  thread_.join();
  g_main_context_unref(context_);
}

// Runs on the serving thread from connecting to closing. It registers the object, takes the name,
// reports through `ready` and then dispatches calls until the destructor stops it.
void FakeShell::serve(const std::string& address, std::promise<std::string>& ready) {
  GMainContext* context = context_;
  // GDBus delivers an object's calls to the context that is the thread's default when the object
  // is registered, so this must come before the registration.
  g_main_context_push_thread_default(context);
  // A promise can be set only once; this records that it was.
  bool answered = false;
  auto fail = [&](std::string why) {
    answered = true;
    ready.set_value(std::move(why));
  };
  ErrorSlot error;
  // A connection of its own rather than GLib's shared one, so closing it leaves the test's
  // connection alone.
  Ref<GDBusConnection> bus = adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  // Doubled braces are fmt's escape: a{{sv}} becomes a{sv}, while the two {} take the property
  // types, "b" and "s" by default.
  const std::string xml = fmt::format(R"(<node>
  <interface name="org.gnome.Shell.Extensions">
    <method name="GetExtensionInfo"><arg type="s" direction="in"/><arg type="a{{sv}}" direction="out"/></method>
    <method name="EnableExtension"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <property name="UserExtensionsEnabled" type="{}" access="read"/>
    <property name="ShellVersion" type="{}" access="read"/>
  </interface>
</node>)",
                                      types_.user_extensions_enabled, types_.shell_version);
  guint registration = 0;
  Ref<GDBusNodeInfo> node;
  if (!bus) {
    fail("the fake shell could not connect: " + error.take().message);
  } else {
    node = adopt(g_dbus_node_info_new_for_xml(xml.c_str(), error.out()));
    static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
    // XML with an invalid property type gives no node; `registration` then stays 0 and the parse
    // error is reported below.
    if (node)
      registration = g_dbus_connection_register_object(bus, "/org/gnome/Shell", node->interfaces[0],
                                                       &vtable, this, nullptr, error.out());
    if (!registration)
      fail("the fake shell could not serve its object: " + error.take().message);
  }
  // The name is requested only once the object is served, so a client that sees the name finds the
  // object behind it.
  if (registration) {
    // 4: do not queue; 1: the primary owner.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.gnome.Shell", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, error.out());
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    // A failed call leaves 0 here; a name with another owner gives 3.
    if (result != 1) {
      fail(reply ? "org.gnome.Shell is owned already" : error.take().message);
    } else {
      answered = true;
      ready.set_value("");
      // Each pass sleeps until there is a call to dispatch or the destructor wakes it.
      while (!stopping_)
        g_main_context_iteration(context, TRUE);
      // Give the name back before closing so that the next fake can take it.
      GVariant* released = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", "org.gnome.Shell"), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (released)
        g_variant_unref(released);
    }
    g_dbus_connection_unregister_object(bus, registration);
  }
  if (!answered)
    ready.set_value("the fake shell did not start");
  if (bus)
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
  // The connection is dropped first, then whatever it left pending on the context is run without
  // blocking, while this thread still owns the work.
  bus.reset();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
}

// Runs on the serving thread. The answer is chosen under the mutex, but waiting and replying
// happen outside it, and each path replies exactly once.
void FakeShell::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                               const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self_data) {
  auto* self = static_cast<FakeShell*>(self_data);
  const char* uuid = nullptr;
  g_variant_get(parameters, "(&s)", &uuid);
  const std::string name = method;
  Ref<GVariant> info;
  std::optional<bool> known;
  bool held = false;
  {
    std::lock_guard lock(self->mutex_);
    // Recorded before any hold, so a test can see a call whose reply is still pending.
    self->calls_.push_back(name + " " + uuid);
    held = self->held_.contains(name);
    if (name == "GetExtensionInfo") {
      // With answers A and B, three calls get A, B and B: the front is removed only while another
      // follows.
      info = self->infos_.front();
      if (self->infos_.size() > 1)
        self->infos_.erase(self->infos_.begin());
    } else {
      // The interface declares just two methods, so this is EnableExtension. The prepared infos
      // take over even when the scripted answer is an error, and only once, as the exchange
      // empties the slot.
      known = self->enable_answer_;
      if (self->infos_after_enable_)
        self->infos_ = *std::exchange(self->infos_after_enable_, std::nullopt);
    }
  }
  // Waiting with the mutex held would block the test in calls() or count(). The wait stops the
  // whole serving thread, so other calls and property reads queue behind it too.
  if (held)
    self->release_.wait();
  // A null info or an absent enable answer falls through to the error; an answer of false is still
  // a normal reply.
  if (name == "GetExtensionInfo" && info)
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{sv})", info.get()));
  else if (name == "EnableExtension" && known)
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", *known));
  else
    g_dbus_method_invocation_return_dbus_error(invocation, error_name, error_message);
}

GVariant* FakeShell::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* property, GError** error, gpointer self_data) {
  auto* self = static_cast<FakeShell*>(self_data);
  std::lock_guard lock(self->mutex_);
  self->calls_.push_back(std::string("Get ") + property);
  // A name that was never scripted gets a null entry here and so answers with the error.
  const Ref<GVariant>& value = self->properties_[property];
  if (!value) {
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, error_message);
    return nullptr;
  }
  // The caller releases what it gets, so it is given a reference of its own and the map keeps the
  // value for later reads.
  return g_variant_ref(value.get());
}

// Replaces whatever answers were left, from the next call on.
void FakeShell::answer_info(std::vector<Ref<GVariant>> infos) {
  if (infos.empty())
    throw std::invalid_argument("the fake shell needs at least one answer");
  std::lock_guard lock(mutex_);
  infos_ = std::move(infos);
}

void FakeShell::answer_info_after_enable(std::vector<Ref<GVariant>> infos) {
  if (infos.empty())
    throw std::invalid_argument("the fake shell needs at least one answer");
  std::lock_guard lock(mutex_);
  infos_after_enable_ = std::move(infos);
}

void FakeShell::answer_enable(std::optional<bool> known) {
  std::lock_guard lock(mutex_);
  enable_answer_ = known;
}

void FakeShell::answer_property(const std::string& name, Ref<GVariant> value) {
  std::lock_guard lock(mutex_);
  properties_[name] = std::move(value);
}

// Affects calls that arrive from now on; one already being handled has made its choice.
void FakeShell::hold_replies(const std::string& method) {
  std::lock_guard lock(mutex_);
  held_.insert(method);
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Matches the whole recorded text: "EnableExtension" without its uuid counts 0.
int FakeShell::count(const std::string& call) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

} // namespace vesk::test
