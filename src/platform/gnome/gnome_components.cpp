// The GNOME Shell extension as a desktop component: its status, its set-up
// and the diagnostics' report on it.
#include "platform/gnome/gnome_components.hpp"

#include "adapters/settings_file_backend.hpp"

#include "async/async.hpp"
#include "async/timer.hpp"
#include "freedesktop/session_bus.hpp"
#include "platform-core/text.hpp"
#include "platform/gnome/settings_access.hpp"
#include "platform/gnome/shell_extensions_interface.hpp"
#include "platform/gnome/shell_schema.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk {

namespace se = shell_extensions;
using se::ExtensionState;
using se::ShellVerdict;
using namespace std::chrono_literals;
using SetUpResult = vesk::expected<void, DesktopComponentError>;

// ---- Reading the shell's answers --------------------------------------------

namespace {

// Reports on, and switches on, one GNOME Shell extension, using two sources: the running shell
// over D-Bus, and the copies on disk together with the shell's settings. Raw replies become an
// ExtensionInfo, then a verdict, then the status shown to the user; the settings are consulted
// when the shell does not report a system copy. Set-up either asks the shell to enable the
// extension and polls, or edits the lists for the next login. Asynchronous work shares one State,
// while the diagnostics at the end make blocking calls and read everything afresh.
std::int64_t truncate_state(double value) {
  if (std::isnan(value))
    return 0;
  // 2^63 is the first double beyond the range; casting it would be undefined.
  if (value >= 9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::max();
  // -2^63 itself fits the integer, so clamping it gives the same value as a cast would.
  if (value <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Gives null both for a missing key and for a value of another type, so callers need a single
// test. GLib hands over a reference, which adopt takes without adding one.
Ref<GVariant> lookup(GVariant* dict, const char* key, const GVariantType* type) {
  return adopt(g_variant_lookup_value(dict, key, type));
}

} // namespace

// Each field is read independently: one that is missing or of an unexpected type stays unset and
// does not spoil the others. An empty dictionary therefore gives an info without type or state,
// which the callers take as no information.
ExtensionInfo read_extension_info(GVariant* info) {
  ExtensionInfo out;
  if (!info || !g_variant_is_of_type(info, G_VARIANT_TYPE_VARDICT))
    return out;
  if (Ref<GVariant> type = lookup(info, se::info_type, G_VARIANT_TYPE_DOUBLE))
    out.type = g_variant_get_double(type);
  // The shell sends numbers as doubles, hence the detour through truncate_state before the cast to
  // the enumeration. The result may be a number without a named state.
  if (Ref<GVariant> state = lookup(info, se::info_state, G_VARIANT_TYPE_DOUBLE))
    out.state = static_cast<ExtensionState>(truncate_state(g_variant_get_double(state)));
  if (Ref<GVariant> can_change = lookup(info, se::info_can_change, G_VARIANT_TYPE_BOOLEAN))
    out.can_change = g_variant_get_boolean(can_change);
  if (Ref<GVariant> error = lookup(info, se::info_error, G_VARIANT_TYPE_STRING))
    out.error = g_variant_get_string(error, nullptr);
  if (Ref<GVariant> path = lookup(info, se::info_path, G_VARIANT_TYPE_STRING))
    out.path = g_variant_get_string(path, nullptr);
  return out;
}

// Type and state are both required; without them there is no verdict at all, which is different
// from Failed. The type only decides whether the verdict concerns a system copy, the state decides
// the code.
std::optional<ExtensionVerdict> classify_extension_info(const ExtensionInfo& info,
                                                        bool user_extensions_enabled) {
  if (!info.type || !info.state)
    return std::nullopt;
  // A state number the shell has no name for here matches no case and
  // stays Failed.
  ExtensionVerdict verdict{*info.type == 1.0, ShellVerdict::Failed};
  switch (*info.state) {
  case ExtensionState::Active:
  case ExtensionState::Activating:
    verdict.code = ShellVerdict::Running;
    break;
  case ExtensionState::Inactive:
  case ExtensionState::Initialized:
  case ExtensionState::Deactivating:
    // can_change is asked first, so an extension that may change is CanStart even when user
    // extensions are off. Only for one that may not change does the switch tell the two reasons
    // apart.
    verdict.code = info.can_change           ? ShellVerdict::CanStart
                   : user_extensions_enabled ? ShellVerdict::MayNotChange
                                             : ShellVerdict::UserExtensionsOff;
    break;
  case ExtensionState::OutOfDate:
    verdict.code = ShellVerdict::OutOfDate;
    break;
  // These keep the Failed set above. They are listed so that the switch covers every named state
  // without a default.
  case ExtensionState::Error:
  case ExtensionState::Downloading:
  case ExtensionState::Uninstalled:
    break;
  }
  return verdict;
}

std::string extension_state_text(ExtensionState state) {
  switch (state) {
  case ExtensionState::Active:
    return "active";
  case ExtensionState::Inactive:
    return "inactive";
  case ExtensionState::Error:
    return "error";
  case ExtensionState::OutOfDate:
    return "out of date";
  case ExtensionState::Downloading:
    return "downloading";
  case ExtensionState::Initialized:
    return "initialized";
  case ExtensionState::Deactivating:
    return "deactivating";
  case ExtensionState::Activating:
    return "activating";
  case ExtensionState::Uninstalled:
    return "uninstalled";
  }
  // Numbers without a name still give a readable text: 42 becomes "state 42".
  return fmt::format("state {}", static_cast<std::int64_t>(state));
}

namespace {

// The path's components without empty and "." ones, so that "//" and a
// trailing slash do not decide.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const std::filesystem::path& part : path)
    if (!part.empty() && part != ".")
      out.push_back(part);
  return out;
}

// Compares whole components and not characters, so "/a/extensions-old" does not count as lying
// under "/a/extensions". A path equal to the prefix does count.
bool starts_with_components(const std::filesystem::path& path,
                            const std::filesystem::path& prefix) {
  const std::vector<std::filesystem::path> whole = components(path);
  const std::vector<std::filesystem::path> head = components(prefix);
  // The length test must come first, as std::equal would read past the end of a shorter path.
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

// Must stay relative: joining an absolute path with "/" would discard the data directory in front
// of it.
const std::filesystem::path extensions_subdir = std::filesystem::path("gnome-shell") / "extensions";

} // namespace

ExtensionOrigin extension_origin(const std::optional<std::string>& path,
                                 const std::filesystem::path& user_data_dir) {
  // Without a path nothing can be compared, so the answer is the same as for a path outside the
  // known places.
  if (!path)
    return ExtensionOrigin::OtherSystemCopy;
  const std::pair<std::filesystem::path, ExtensionOrigin> places[] = {
      {user_data_dir / extensions_subdir, ExtensionOrigin::UserCopy},
      {std::filesystem::path("/usr/share/gnome") / extensions_subdir,
       ExtensionOrigin::ConfigPackage},
      {std::filesystem::path("/usr/share/orvanto") / extensions_subdir,
       ExtensionOrigin::DevelopmentOverride},
      {std::filesystem::path("/usr/share") / extensions_subdir,
       ExtensionOrigin::DistributionPackage},
  };
  // The first match wins, so the user's directory is tested first and keeps its meaning even if it
  // is set to one of the system locations.
  for (const auto& [prefix, origin] : places)
    if (starts_with_components(*path, prefix))
      return origin;
  return ExtensionOrigin::OtherSystemCopy;
}

// ---- Places, copies and settings --------------------------------------------

GnomeShellPlaces read_gnome_shell_places() {
  GnomeShellPlaces places;
  // GLib ends this array with a null pointer.
  for (const char* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
    places.system_data_dirs.emplace_back(*dir);
  places.user_data_dir = g_get_user_data_dir();
  // The default source is borrowed from GLib, so a reference of its own is taken; places may be
  // copied and kept.
  places.schema_source = retain(g_settings_schema_source_get_default());
  return places;
}

// Held by shared_ptr and passed by value into the coroutines, so a status or set-up still waiting
// for the shell keeps its data when the GnomeComponents object is gone.
struct GnomeComponents::State {
  GnomeShellPlaces places;
  std::chrono::milliseconds start_timeout;
  std::shared_ptr<Timer> timer;    // the start wait's polls and clock
  Ref<GDBusConnection> connection; // none: the session bus
  Ref<GSettings> shell_settings;   // none: no usable org.gnome.shell schema
};

namespace {

// The shell's settings when the schema exists with the keys used here (a
// schema of another shape would make GSettings abort on a read).
Ref<GSettings> open_shell_settings(const GnomeShellPlaces& places) {
  // A missing schema must be caught before GSettings is created, because GLib aborts the process
  // for an unknown schema or key.
  Ref<GSettingsSchema> schema = lookup_schema(places.schema_source, shell_settings::schema_id);
  if (!schema || !has_key_of_type(schema, shell_settings::enabled_extensions, "as") ||
      !has_key_of_type(schema, shell_settings::disabled_extensions, "as") ||
      !has_key_of_type(schema, shell_settings::disable_user_extensions, "b"))
    return {};
  return open_settings(schema, places.settings_backend, std::nullopt);
}

bool has_copy_in(const std::filesystem::path& data_dir, const std::string& uuid) {
  std::error_code error;
  // Only the metadata file is looked for, so a leftover empty directory is no copy. Errors such as
  // a missing directory give false, without an exception.
  return std::filesystem::is_regular_file(data_dir / extensions_subdir / uuid / "metadata.json",
                                          error);
}

bool has_system_copy_in(const GnomeShellPlaces& places, const std::string& uuid) {
  return std::any_of(places.system_data_dirs.begin(), places.system_data_dirs.end(),
                     [&](const std::filesystem::path& dir) { return has_copy_in(dir, uuid); });
}

bool contains(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// The order of the tests is the order of precedence: the general switch that turns user extensions
// off outweighs the lists, and the lists outweigh the question whether they may be changed.
ExtensionSettingsVerdict check_settings(GSettings* settings, const std::string& uuid) {
  using V = ExtensionSettingsVerdict;
  if (!settings)
    return V::NoShellSettings;
  if (g_settings_get_boolean(settings, shell_settings::disable_user_extensions))
    return V::UserExtensionsDisabled;
  // Both lists count: a uuid that stands in the enabled and in the disabled list is treated as not
  // enabled.
  if (contains(read_string_list(settings, shell_settings::enabled_extensions), uuid) &&
      !contains(read_string_list(settings, shell_settings::disabled_extensions), uuid))
    return V::EnabledForNextLogin;
  return g_settings_is_writable(settings, shell_settings::enabled_extensions)
             ? V::NotEnabledWritable
             : V::NotEnabledLocked;
}

} // namespace

GnomeComponents::GnomeComponents() : GnomeComponents(read_gnome_shell_places()) {}

GnomeComponents::GnomeComponents(GnomeShellPlaces places, std::chrono::milliseconds start_timeout,
                                 Ref<GDBusConnection> connection, std::shared_ptr<Timer> timer)
    : state_(std::make_shared<State>()) {
  // Has to run before places is moved into the state on the next line.
  state_->shell_settings = open_shell_settings(places);
  state_->places = std::move(places);
  state_->start_timeout = start_timeout;
  // Callers may pass their own timer to control the waiting; without one the main loop's is used.
  state_->timer = timer ? std::move(timer) : std::make_shared<MainLoopTimer>();
  state_->connection = std::move(connection);
}

std::vector<DesktopComponent> GnomeComponents::components() {
  return {DesktopComponent{shell_extension_uuid, DesktopComponentKind::StatusSurface}};
}

bool GnomeComponents::has_system_copy(const std::string& uuid) const {
  return has_system_copy_in(state_->places, uuid);
}

bool GnomeComponents::has_user_copy(const std::string& uuid) const {
  return has_copy_in(state_->places.user_data_dir, uuid);
}

ExtensionSettingsVerdict GnomeComponents::check_extension_settings(const std::string& uuid) const {
  return check_settings(state_->shell_settings, uuid);
}

// ---- Asynchronous calls to the shell ----------------------------------------

namespace {

// Builds a call to the shell's object with the settings shared by the asynchronous requests. The
// parameters come fresh from g_variant_new, and the call takes them over.
DBusCall shell_call(Ref<GDBusConnection> bus, const char* interface_name, const char* method,
                    GVariant* parameters, const char* reply_type) {
  DBusCall call;
  // Read before the connection is moved away on the next line. Names exist only on a message bus;
  // a direct connection to a peer has no destination to address.
  call.destination = is_message_bus(bus) ? se::bus_name : "";
  call.connection = std::move(bus);
  call.object_path = se::object_path;
  call.interface_name = interface_name;
  call.method = method;
  call.parameters = adopt_variant(parameters);
  call.reply_type = reply_type;
  // A question about the shell must not start one: if none is running, the call fails instead.
  call.flags = G_DBUS_CALL_FLAGS_NO_AUTO_START;
  call.timeout_ms = se::call_timeout_ms;
  return call;
}

// The standard Properties.Get takes two strings, the interface that owns the property and the
// property's name.
GVariant* property_arguments(const char* property) {
  return g_variant_new("(ss)", se::interface_name, property);
}

void log_no_info(const std::string& uuid, const GlibError& error) {
  const std::string message = fmt::format("no extension info for {}: {}", uuid, error.message);
  // The text goes through "%s" because a uuid or error message containing a percent sign would
  // otherwise be read as a format.
  g_debug("%s", message.c_str());
}

GioStart session_bus_start() {
  return [](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable, ready, data);
  };
}

// The given connection, or the session bus.
Task<vesk::expected<Ref<GDBusConnection>, GlibError>> shell_connection(Ref<GDBusConnection> given) {
  if (given)
    co_return given;
  GioStart start = session_bus_start();
  Ref<GAsyncResult> result = co_await gio_async(std::move(start));
  ErrorSlot error;
  // The finish call returns a reference that belongs to the caller, so it is adopted at the end
  // and not retained.
  GDBusConnection* bus = g_bus_get_finish(result, error.out());
  if (!bus)
    co_return vesk::unexpected(error.take());
  co_return adopt(bus);
}

// GetExtensionInfo; nothing (logged) when the call fails.
Task<std::optional<ExtensionInfo>> fetch_extension_info(Ref<GDBusConnection> bus,
                                                        std::string uuid) {
  DBusCall call = shell_call(std::move(bus), se::interface_name, se::get_extension_info,
                             g_variant_new("(s)", uuid.c_str()), "(a{sv})");
  vesk::expected<Ref<GVariant>, GlibError> reply = co_await dbus_call(std::move(call));
  if (!reply) {
    log_no_info(uuid, reply.error());
    co_return std::nullopt;
  }
  // The reply is a tuple, "(a{sv})", and the dictionary is its first child.
  Ref<GVariant> info = adopt(g_variant_get_child_value(*reply, 0));
  co_return read_extension_info(info);
}

// UserExtensionsEnabled; a failed call or a value that is no boolean counts
// as enabled.
Task<bool> user_extensions_enabled(Ref<GDBusConnection> bus) {
  DBusCall call = shell_call(std::move(bus), se::properties_interface, se::properties_get,
                             property_arguments(se::user_extensions_enabled), "(v)");
  vesk::expected<Ref<GVariant>, GlibError> reply = co_await dbus_call(std::move(call));
  if (!reply)
    co_return true;
  // Two layers come off here: child 0 of the "(v)" tuple is a variant box, and the value with its
  // real type is inside it.
  Ref<GVariant> boxed = adopt(g_variant_get_child_value(*reply, 0));
  Ref<GVariant> value = adopt(g_variant_get_variant(boxed));
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    co_return true;
  co_return static_cast<bool>(g_variant_get_boolean(value));
}

// The shell's verdict; nothing when it gave no answer or no information.
Task<std::optional<ExtensionVerdict>> query_extension_state(Ref<GDBusConnection> given,
                                                            std::string uuid) {
  vesk::expected<Ref<GDBusConnection>, GlibError> bus = co_await shell_connection(std::move(given));
  if (!bus) {
    log_no_info(uuid, bus.error());
    co_return std::nullopt;
  }
  std::optional<ExtensionInfo> info = co_await fetch_extension_info(*bus, uuid);
  if (!info)
    co_return std::nullopt;
  const bool enabled = co_await user_extensions_enabled(*bus);
  co_return classify_extension_info(*info, enabled);
}

// ---- Status -----------------------------------------------------------------

DesktopComponentStatus status_of(DesktopComponentStatus::Kind kind) {
  return DesktopComponentStatus::of(kind);
}

// CanStart becomes NotRunning and not a block, because set-up can still remedy it; the blocks are
// kept for an extension that is turned off, locked or unsupported.
DesktopComponentStatus status_from_shell(ShellVerdict code) {
  using K = DesktopComponentStatus::Kind;
  using B = DesktopComponentBlock;
  switch (code) {
  case ShellVerdict::Running:
    return status_of(K::Active);
  case ShellVerdict::CanStart:
    return status_of(K::NotRunning);
  case ShellVerdict::UserExtensionsOff:
    return DesktopComponentStatus::blocked(B::TurnedOff);
  case ShellVerdict::Failed:
    return status_of(K::Failed);
  case ShellVerdict::OutOfDate:
    return DesktopComponentStatus::blocked(B::Unsupported);
  case ShellVerdict::MayNotChange:
    return DesktopComponentStatus::blocked(B::Locked);
  }
  return status_of(K::Failed);
}

DesktopComponentStatus status_from_settings(ExtensionSettingsVerdict verdict) {
  using K = DesktopComponentStatus::Kind;
  switch (verdict) {
  case ExtensionSettingsVerdict::NoShellSettings:
    return status_of(K::NotInstalled);
  case ExtensionSettingsVerdict::UserExtensionsDisabled:
    return DesktopComponentStatus::blocked(DesktopComponentBlock::TurnedOff);
  case ExtensionSettingsVerdict::EnabledForNextLogin:
    return status_of(K::ActiveAfterLogin);
  case ExtensionSettingsVerdict::NotEnabledWritable:
    return status_of(K::NotSetUp);
  case ExtensionSettingsVerdict::NotEnabledLocked:
    break;
  }
  // NotEnabledLocked arrives here: the extension is not enabled and the list that would enable it
  // cannot be written.
  return DesktopComponentStatus::blocked(DesktopComponentBlock::Locked);
}

// Asks the shell first and falls back to files and settings only when the answer does not concern
// a system copy. The fallback covers a shell that is not running, as well as one that does not
// list the extension yet.
Task<DesktopComponentStatus> extension_status(std::shared_ptr<GnomeComponents::State> state,
                                              std::string id) {
  if (id != shell_extension_uuid)
    co_return status_of(DesktopComponentStatus::Kind::NotInstalled);
  const std::optional<ExtensionVerdict> verdict =
      co_await query_extension_state(state->connection, id);
  // A verdict on a user's copy is passed over; the file checks below then report Shadowed if a
  // system copy exists as well.
  if (verdict && verdict->system)
    co_return status_from_shell(verdict->code);
  // Must precede the settings check: a uuid can remain in the enabled list after its files are
  // gone, and would then look active after login.
  if (!has_system_copy_in(state->places, id))
    co_return status_of(DesktopComponentStatus::Kind::NotInstalled);
  if (has_copy_in(state->places.user_data_dir, id))
    co_return DesktopComponentStatus::blocked(DesktopComponentBlock::Shadowed);
  co_return status_from_settings(check_settings(state->shell_settings, id));
}

// ---- Set-up -----------------------------------------------------------------

SetUpResult setting_failed(const char* key, std::string message) {
  return vesk::unexpected(
      DesktopComponentError::step_failed(fmt::format("{} {}", shell_settings::schema_id, key),
                                         std::move(message), FailedStepKind::Setting));
}

// Enables the extension for the next login. Each list is written only when
// it changes, so a list that is already right may even be locked.
SetUpResult enable_in_shell_settings(GSettings* settings, const std::string& uuid) {
  if (!g_settings_is_writable(settings, shell_settings::enabled_extensions))
    return setting_failed(shell_settings::enabled_extensions,
                          "the administrator does not let it change");
  // The present list is extended and written back whole, so the user's other extensions keep their
  // places. A uuid already there is not added twice, which makes repeating the set-up harmless to
  // the list.
  const std::vector<std::string> enabled =
      read_string_list(settings, shell_settings::enabled_extensions);
  if (!contains(enabled, uuid)) {
    std::vector<std::string> wanted = enabled;
    wanted.push_back(uuid);
    if (auto written = write_string_list(settings, shell_settings::enabled_extensions, wanted);
        !written)
      return setting_failed(shell_settings::enabled_extensions, std::move(written.error()));
  }
  std::vector<std::string> disabled =
      read_string_list(settings, shell_settings::disabled_extensions);
  // erase returns how many entries it removed, so the list is written only if the uuid was in it.
  // Leaving it there would cancel the entry made above, as check_settings shows.
  if (std::erase(disabled, uuid) > 0) {
    if (auto written = write_string_list(settings, shell_settings::disabled_extensions, disabled);
        !written)
      return setting_failed(shell_settings::disabled_extensions, std::move(written.error()));
  }
  // GSettings may still have writes queued when the setters return; this waits for those of the
  // default backend before success is reported.
  g_settings_sync();
  return {};
}

SetUpResult shell_failed(const std::string& uuid, std::string message) {
  return vesk::unexpected(DesktopComponentError::step_failed(
      fmt::format("{}.{}({})", se::interface_name, se::enable_extension, quote_literal(uuid)),
      std::move(message), FailedStepKind::DBusCall));
}

// Whether the extension runs (true), may still start (nothing), or failed
// (false), by one poll's info.
std::optional<bool> started(const ExtensionInfo& info) {
  if (info.state == ExtensionState::Active)
    return true;
  if (info.state == ExtensionState::Activating)
    return std::nullopt;
  // The true passed here only affects which reason an unchangeable extension gets, MayNotChange or
  // UserExtensionsOff; either one ends the wait as a failure.
  const std::optional<ExtensionVerdict> verdict = classify_extension_info(info, true);
  if (!verdict || verdict->code == ShellVerdict::CanStart)
    return std::nullopt;
  // MayNotChange, OutOfDate and Failed get this far and give false.
  return verdict->code == ShellVerdict::Running;
}

// EnableExtension, then polls every 100 ms until the shell runs the
// extension, reports it failed, or `start_timeout` has passed.
Task<SetUpResult> enable_in_shell(std::shared_ptr<GnomeComponents::State> state, std::string uuid) {
  vesk::expected<Ref<GDBusConnection>, GlibError> bus =
      co_await shell_connection(state->connection);
  if (!bus)
    co_return shell_failed(uuid, bus.error().message);
  DBusCall call = shell_call(*bus, se::interface_name, se::enable_extension,
                             g_variant_new("(s)", uuid.c_str()), "(b)");
  vesk::expected<Ref<GVariant>, GlibError> reply = co_await dbus_call(std::move(call));
  if (!reply)
    co_return shell_failed(uuid, reply.error().message);
  // Has to be gboolean, since g_variant_get writes an int-sized value for "b" and a C++ bool would
  // be too small.
  gboolean known = FALSE;
  g_variant_get(*reply, "(b)", &known);
  // A true reply means only that the shell knows the uuid, not that the extension runs; that is
  // why polling follows.
  if (!known)
    co_return shell_failed(uuid, fmt::format("gnome-shell does not know {}", uuid));

  const std::shared_ptr<Timer> timer = state->timer;
  const auto deadline = timer->now() + state->start_timeout;
  for (;;) {
    // A failed query gives no info and does not end the wait: the loop goes on to the deadline
    // test and tries again.
    const std::optional<ExtensionInfo> info = co_await fetch_extension_info(*bus, uuid);
    if (info) {
      if (const std::optional<bool> outcome = started(*info)) {
        if (*outcome)
          co_return SetUpResult();
        // An empty error text counts as none, so the message does not end after its colon.
        const std::string reason =
            info->error && !info->error->empty() ? *info->error : "no reason given";
        co_return shell_failed(uuid, fmt::format("gnome-shell could not run {}: {}", uuid, reason));
      }
    }
    // Tested after the poll, so the shell is asked at least once even with a timeout of zero. A
    // slow reply can stretch the wait beyond the timeout, as the clock is read only between polls.
    if (timer->now() >= deadline) {
      // Converted to fractional seconds for the message: 2500 ms reads "2.5 s".
      const double seconds = std::chrono::duration<double>(state->start_timeout).count();
      co_return shell_failed(
          uuid, fmt::format("gnome-shell did not start {} within {} s", uuid, seconds));
    }
    co_await timer->sleep(100ms);
  }
}

// Chooses between two ways. If a system copy is on disk, no user copy hides it and the shell does
// not report it, the settings are edited for the next login; in the other cases the running shell
// is asked directly.
Task<SetUpResult> extension_set_up(std::shared_ptr<GnomeComponents::State> state, std::string id) {
  if (id != shell_extension_uuid)
    co_return vesk::unexpected(DesktopComponentError::unknown_component(std::move(id)));
  const std::optional<ExtensionVerdict> verdict =
      co_await query_extension_state(state->connection, id);
  // False also when the shell gave no answer, so a set-up without a running shell can still go
  // through the settings.
  const bool reported_system = verdict && verdict->system;
  // The test for shell_settings is needed because enable_in_shell_settings uses the pointer
  // unchecked; without a usable schema the shell is asked instead.
  if (has_system_copy_in(state->places, id) && !has_copy_in(state->places.user_data_dir, id) &&
      !reported_system && state->shell_settings) {
    // The lists are edited from what the settings keyfile holds now, though
    // its change notice may still wait on the main context.
    settings_file_backend_catch_up(state->places.settings_backend);
    co_return enable_in_shell_settings(state->shell_settings, id);
  }
  co_return co_await enable_in_shell(std::move(state), std::move(id));
}

} // namespace

// Not a coroutine itself: it only hands a share of the state to one, so the task does not depend
// on this object staying alive.
Task<DesktopComponentStatus> GnomeComponents::status(std::string id) {
  return extension_status(state_, std::move(id));
}

Task<vesk::expected<void, DesktopComponentError>> GnomeComponents::set_up(std::string id) {
  return extension_set_up(state_, std::move(id));
}

// ---- The diagnostics' synchronous reads -------------------------------------

namespace {

// The blocking counterpart of shell_call, with the same object, timeout and flag. GDBus consumes
// the floating parameters, so callers must not release them.
vesk::expected<Ref<GVariant>, GlibError> call_shell_sync(GDBusConnection* bus,
                                                         const char* interface_name,
                                                         const char* method, GVariant* parameters,
                                                         const char* reply_type) {
  ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, is_message_bus(bus) ? se::bus_name : nullptr, se::object_path, interface_name, method,
      parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, se::call_timeout_ms,
      nullptr, error.out());
  if (!reply)
    return vesk::unexpected(error.take());
  return adopt(reply);
}

// The session bus, or none: the diagnostics read nothing without one, and
// why there is none is not theirs to report.
Ref<GDBusConnection> session_bus_or_none() {
  return open_session_bus().value_or(nullptr);
}

} // namespace

// Every failure, from a missing bus to a property that is no string, gives nothing, so a caller
// cannot tell the reasons apart.
std::optional<std::string> read_gnome_shell_version(GDBusConnection* bus) {
  if (!bus)
    return std::nullopt;
  vesk::expected<Ref<GVariant>, GlibError> reply =
      call_shell_sync(bus, se::properties_interface, se::properties_get,
                      property_arguments(se::shell_version), "(v)");
  if (!reply)
    return std::nullopt;
  Ref<GVariant> boxed = adopt(g_variant_get_child_value(*reply, 0));
  Ref<GVariant> value = adopt(g_variant_get_variant(boxed));
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    return std::nullopt;
  // Copied because the characters belong to the variant, which is released on return.
  return std::string(g_variant_get_string(value, nullptr));
}

std::optional<std::string> read_gnome_shell_version() {
  // The temporary reference lives until the end of this expression, so the raw pointer stays valid
  // during the call.
  return read_gnome_shell_version(session_bus_or_none());
}

// Keeps apart a shell that did not answer and one that answered without knowing the extension.
// Only in the second case do the copies on disk and the settings have a say.
ExtensionReport inspect_shell_extension(const std::string& uuid, GDBusConnection* bus,
                                        const GnomeShellPlaces& places) {
  if (!bus)
    return ExtensionReport::unanswered();
  vesk::expected<Ref<GVariant>, GlibError> reply =
      call_shell_sync(bus, se::interface_name, se::get_extension_info,
                      g_variant_new("(s)", uuid.c_str()), "(a{sv})");
  if (!reply)
    return ExtensionReport::unanswered();
  Ref<GVariant> dict = adopt(g_variant_get_child_value(*reply, 0));
  const ExtensionInfo info = read_extension_info(dict);
  // A present state means that the shell lists the extension. The error text is passed on only for
  // the Error state, so a message that comes with another state is left out.
  if (info.state)
    return ExtensionReport::known(extension_state_text(*info.state),
                                  *info.state == ExtensionState::Error ? info.error : std::nullopt,
                                  extension_origin(info.path, places.user_data_dir));
  // Only an unlisted extension can be waiting for the next login.
  const GnomeComponents fresh(places);
  // The same condition on copies as in extension_set_up: a user's copy would be loaded in place of
  // the system one, so nothing is said about the next login then.
  if (fresh.has_system_copy(uuid) && !fresh.has_user_copy(uuid)) {
    const ExtensionSettingsVerdict verdict = fresh.check_extension_settings(uuid);
    // Without a usable schema the settings say nothing, and the report falls back to unlisted.
    // Otherwise the flag is true only for EnabledForNextLogin.
    if (verdict != ExtensionSettingsVerdict::NoShellSettings)
      return ExtensionReport::pending_login(verdict ==
                                            ExtensionSettingsVerdict::EnabledForNextLogin);
  }
  return ExtensionReport::unlisted();
}

ExtensionReport inspect_shell_extension(const std::string& uuid) {
  return inspect_shell_extension(uuid, session_bus_or_none(), read_gnome_shell_places());
}

} // namespace vesk
