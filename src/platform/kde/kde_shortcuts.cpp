// KGlobalAccel's command shortcuts: launcher entries, their registration and
// keys, the other holders of a key, and the watch of both.
#include "platform/kde/kde_shortcuts.hpp"

#include "freedesktop/dbus_call.hpp"
#include "platform-core/text.hpp"
#include "platform/kde/kglobalaccel_names.hpp"
#include "platform/kde/qt_keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

// Binds a key chord to a command by writing a desktop entry for that command into the user's
// applications directory and registering it with KGlobalAccel over D-Bus. The entry's file name
// doubles as the component name, and a component counts as own when the command in its entry
// passes the toggle test. A bind records the state it may change, retires the other own launchers,
// writes, registers, sets the key and reads it back; a failure replays the record in reverse.
// Listing, conflict search and release work from the service's live answers, so no binding is
// cached here.
constexpr const char* kglobalaccel_name = kglobalaccel::bus_name;
constexpr const char* kglobalaccel_path = kglobalaccel::object_path;
constexpr const char* kglobalaccel_interface = kglobalaccel::interface_name;
// The one error that register_component takes as "not loaded yet" and waits out; a different error
// ends the wait at once.
constexpr const char* no_such_component = "org.kde.kglobalaccel.NoSuchComponent";
constexpr const char* launch_action = kglobalaccel::launch_action;
constexpr const char* launcher_prefix = kglobalaccel::launcher_prefix;
constexpr const char* desktop_suffix = ".desktop";

// The component must appear within this time after its registration;
// KGlobalAccel loads a launcher entry on its own schedule.
constexpr auto register_deadline = std::chrono::seconds(3);
// In microseconds, as g_usleep takes it: 0.1 s, so the three-second deadline leaves room for about
// 30 attempts at most.
constexpr gulong register_retry_us = 100 * 1000;

// A key sequence holds up to four keys; unused places are zero.
constexpr std::size_t keys_per_sequence = 4;

// FNV-1a: each byte is mixed in by xor before the multiplication, and the unsigned product wraps
// at 32 bits by design. The bytes are read as unsigned char so that values above 127 do not
// sign-extend into the upper bits. The result is part of launcher file names, so changing a
// constant or the order gives the same command a new name. "a" gives e40c292c.
std::uint32_t fnv1a_32(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

// A single "%" starts a field code in the Exec line of a desktop entry, so a literal one has to be
// doubled: "say 50%" becomes "say 50%%". unescape_exec reverses this when the entry is read back.
std::string escape_exec(std::string_view command) {
  std::string escaped;
  for (char c : command) {
    escaped += c;
    if (c == '%')
      escaped += '%';
  }
  return escaped;
}

// Turns every "%%" back into "%"; other "%" sequences stay.
std::string unescape_exec(std::string_view exec) {
  std::string command;
  // Pairs are consumed from the left, the second "%" being skipped by the extra increment. "%%f"
  // gives "%f", and "%%%" gives "%%": the first two collapse into one and the last stands alone.
  for (std::size_t i = 0; i < exec.size(); ++i) {
    command += exec[i];
    if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%')
      ++i;
  }
  return command;
}

// Component names come from the bus: only a name without a directory part
// may be looked up in, or removed from, an applications directory.
bool is_plain_file_name(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the view
  // would end at it and match the slash alone. A NUL in a name would cut the path short once it is
  // passed on as a C string.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// KGlobalAccel names an action by four strings in this fixed order. Lookups leave the two friendly
// names empty; register_component fills in the component's. The strings are copied into the
// variant, so the pointers need to last only for this call.
Ref<GVariant> action_id(const std::string& component, const std::string& action,
                        const std::string& component_friendly = {},
                        const std::string& action_friendly = {}) {
  const char* ids[] = {component.c_str(), action.c_str(), component_friendly.c_str(),
                       action_friendly.c_str()};
  return adopt_variant(g_variant_new_strv(ids, 4));
}

Ref<GVariant> key_sequence(const std::vector<std::int32_t>& keys) {
  // The data pointer of an empty vector may be null, so an empty sequence is built from its
  // element type alone.
  GVariant* array = keys.empty() ? g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)
                                 : g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys.data(),
                                                             keys.size(), sizeof(std::int32_t));
  return adopt_variant(g_variant_new("(@ai)", array));
}

// Pads a lone key to the full sequence length: 65 becomes {65, 0, 0, 0}.
std::vector<std::int32_t> single_key(std::int32_t code) {
  std::vector<std::int32_t> keys(keys_per_sequence, 0);
  keys[0] = code;
  return keys;
}

// The first key of every non-empty sequence, zeros left out.
std::vector<std::int32_t> first_keys(const std::vector<std::vector<std::int32_t>>& sequences) {
  // The result can be shorter than the input: {65, 66, 0, 0}, {0, 0, 0, 0} and {} together give
  // just {65}. It suits comparing and display, but not writing back, since the later keys of a
  // sequence are lost.
  std::vector<std::int32_t> codes;
  for (const std::vector<std::int32_t>& keys : sequences) {
    if (!keys.empty() && keys.front() != 0)
      codes.push_back(keys.front());
  }
  return codes;
}

std::optional<std::string> remote_error_name(const GlibError& error) {
  // GLib reads the D-Bus error name from a GError, so one is rebuilt on the stack around the
  // stored fields. It borrows the message and must not be freed with g_error_free. An error that
  // did not come from the remote side has no name and gives nothing.
  GError copy{error.domain, error.code, const_cast<gchar*>(error.message.c_str())};
  GCharPtr name(g_dbus_error_get_remote_error(&copy));
  if (!name)
    return std::nullopt;
  return name.str();
}

// Both checks guard the conversion to std::string: a missing child must not be fetched, and a
// child of another type yields no usable string pointer. A short or odd record thus reads as empty
// fields.
std::string child_text(GVariant* record, gsize index) {
  if (index >= g_variant_n_children(record))
    return {};
  Ref<GVariant> child = adopt(g_variant_get_child_value(record, index));
  if (!g_variant_is_of_type(child, G_VARIANT_TYPE_STRING))
    return {};
  return g_variant_get_string(child, nullptr);
}

// There is at least one field in the result: an empty text gives one empty field, and "a\t\tb"
// gives "a", "" and "b". Callers can therefore read field 0 unchecked, but need to count before
// reading further.
std::vector<std::string> split_at_tabs(std::string_view text) {
  std::vector<std::string> fields;
  while (true) {
    const std::size_t tab = text.find('\t');
    fields.emplace_back(text.substr(0, tab));
    if (tab == std::string_view::npos)
      return fields;
    text.remove_prefix(tab + 1);
  }
}

// Replaces `path` with `text` through a temporary file in the same
// directory, so a reader never sees half an entry. The error of the failed
// system call, or none.
std::error_code write_replacing(const std::filesystem::path& path, const std::string& text) {
  // g_mkstemp_full replaces the X's in this string in place, so afterwards it holds the real name
  // that the rename and the unlink need. Being in the target's directory keeps the rename on one
  // file system, where it replaces the old file in a single step.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0)
    return {errno, std::generic_category()};
  std::error_code failure;
  std::size_t written = 0;
  // A write may take fewer bytes than offered, so the loop goes on from where it stopped; an
  // interrupted call is simply repeated.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      failure = {errno, std::generic_category()};
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // Either branch closes the descriptor exactly once. A failing close counts as a failed write,
  // because some file systems report a write error only then; after an earlier failure its result
  // is ignored, so the first error is the one returned.
  if (!failure && ::close(fd) != 0)
    failure = {errno, std::generic_category()};
  else if (failure)
    ::close(fd);
  if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0)
    failure = {errno, std::generic_category()};
  // Runs after errno has been saved in `failure`, so this call cannot overwrite the reported
  // error. The target itself still holds its old content here.
  if (failure)
    ::unlink(temporary.c_str());
  return failure;
}

// Shared by the subscription and both event callbacks. Each callback owns a heap-allocated
// WatchBox, so the state outlives whichever side ends first, and `active` lets a callback that
// arrives after the end of the watch do nothing.
struct WatchState {
  std::function<void()> changed;
  bool active = true;
};
using WatchBox = std::shared_ptr<WatchState>;

void on_shortcuts_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant*, gpointer data) {
  // A copy rather than a reference: `changed` may end the subscription and so free the box, and
  // the copy keeps the function alive until it returns.
  const WatchBox state = *static_cast<WatchBox*>(data);
  if (state->active)
    state->changed();
}

// Judges by the last extension, so the temporary "x.desktop.AbC123" of write_replacing does not
// count, while the "x.desktop" it is renamed to does. One bind thus causes no notice for each step
// of the write.
bool is_desktop_file(GFile* file) {
  if (!file)
    return false;
  GCharPtr name(g_file_get_basename(file));
  return name && std::filesystem::path(name.get()).extension() == desktop_suffix;
}

// A rename reports the old name as the file and the new one as the other
// file; an entry written through a temporary file shows only in the latter.
void on_applications_changed(GFileMonitor*, GFile* file, GFile* other_file, GFileMonitorEvent,
                             gpointer data) {
  const WatchBox state = *static_cast<WatchBox*>(data);
  if (state->active && (is_desktop_file(file) || is_desktop_file(other_file)))
    state->changed();
}

// Frees one callback's share; the WatchState goes when the last share does. GDBus may call this
// some time after the unsubscribe, which is why the box cannot belong to the subscription.
void delete_box(gpointer data) {
  delete static_cast<WatchBox*>(data);
}

// The same release in the two-argument form that g_signal_connect_data calls when the handler's
// closure is destroyed.
void delete_box_closure(gpointer data, GClosure*) {
  delete static_cast<WatchBox*>(data);
}

} // namespace

// Returns a floating reference, as g_variant_new does: the call it is passed to takes it over, and
// a caller that wants to keep it has to sink it.
GVariant* shortcuts_by_key_arguments(std::int32_t code) {
  Ref<GVariant> sequence = key_sequence(single_key(code));
  return g_variant_new("(@(ai)(i))", sequence.get(), 0);
}

// The same command gives the same name, so binding it again reuses its file and component, while a
// changed command gets a new name and bind retires the old launcher. The hash is padded to eight
// digits; for the command "a" the middle part is "e40c292c".
std::string launcher_file_name(std::string_view command) {
  return fmt::format("{}{:08x}{}", launcher_prefix, fnv1a_32(command), desktop_suffix);
}

// The percent signs are escaped here and the key file adds its own escaping on top, so a reader
// has to undo both: the key file parser its part, unescape_exec the other. NoDisplay keeps the
// entry out of application menus.
std::string launcher_entry_text(const ShortcutEntry& entry) {
  Ref<GKeyFile> file = adopt(g_key_file_new());
  constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_NAME, entry.name.c_str());
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        escape_exec(entry.command).c_str());
  g_key_file_set_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
  g_key_file_set_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_STARTUP_NOTIFY, FALSE);
  g_key_file_set_boolean(file, group, "X-KDE-GlobalAccel-CommandShortcut", TRUE);
  GCharPtr text(g_key_file_to_data(file, nullptr, nullptr));
  return text.str();
}

// The order matters: KdeShortcuts writes to and deletes from the first directory, the user's own,
// and uses the rest for lookups. The system list belongs to GLib, ends with a null pointer and
// must not be freed.
std::vector<std::filesystem::path> kde_application_dirs() {
  std::vector<std::filesystem::path> dirs{std::filesystem::path(g_get_user_data_dir()) /
                                          "applications"};
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    dirs.push_back(std::filesystem::path(*dir) / "applications");
  return dirs;
}

// An empty `keymap` selects the default reader. `is_toggle_command` has no such fallback and is
// called unchecked, so it has to be callable.
KdeShortcuts::KdeShortcuts(std::vector<std::filesystem::path> application_dirs,
                           Ref<GDBusConnection> bus, ToggleCommandTest is_toggle_command,
                           KeymapReader keymap)
    : application_dirs_(std::move(application_dirs)), bus_(std::move(bus)),
      is_toggle_command_(std::move(is_toggle_command)),
      keymap_(keymap ? std::move(keymap) : KeymapReader(default_keymap_keys)) {}

// The keymap is read anew on each call, so the result follows the reader's current answer rather
// than the one at construction.
std::optional<std::int32_t> KdeShortcuts::key_code(const std::string& accelerator) const {
  return accelerator_to_qt_keys(accelerator, keymap_());
}

// Turns a failure into an ActivationError with the method name as context. That drops the D-Bus
// error name, so a caller that must tell errors apart, as register_component does, uses
// call_method_sync directly.
vesk::expected<Ref<GVariant>, ActivationError>
KdeShortcuts::call(const char* method, GVariant* parameters, const char* reply_type) {
  vesk::expected<Ref<GVariant>, GlibError> reply =
      call_method_sync(bus_, kglobalaccel_name, kglobalaccel_path, kglobalaccel_interface, method,
                       parameters, reply_type, main_thread_call_timeout);
  if (!reply)
    return vesk::unexpected(format_context_error(method, reply.error()));
  return std::move(*reply);
}

// Returns the sequences in full, padding zeros and later keys included, so that set_key_sequences
// can put them back unchanged.
vesk::expected<KdeShortcuts::KeySequences, ActivationError>
KdeShortcuts::key_sequences(const std::string& component, const std::string& action) {
  Ref<GVariant> id = action_id(component, action);
  auto reply = call("shortcutKeys", g_variant_new("(@as)", id.get()), "(a(ai))");
  if (!reply)
    return vesk::unexpected(reply.error());
  KeySequences sequences;
  Ref<GVariant> list = adopt(g_variant_get_child_value(*reply, 0));
  const gsize count = g_variant_n_children(list);
  for (gsize i = 0; i < count; ++i) {
    Ref<GVariant> sequence = adopt(g_variant_get_child_value(list, i));
    Ref<GVariant> keys = adopt(g_variant_get_child_value(sequence, 0));
    gsize length = 0;
    // The pointer refers to memory owned by `keys`, so the values are copied while it is in scope.
    // An empty array gives a length of zero and with it an empty sequence.
    const auto* values =
        static_cast<const std::int32_t*>(g_variant_get_fixed_array(keys, &length, sizeof(gint32)));
    sequences.emplace_back(values, values + length);
  }
  return sequences;
}

// Replaces the action's whole list; an empty list takes all its keys away. The reply is empty, so
// success here does not show that the service accepted the keys, which is why bind_launcher reads
// them back.
vesk::expected<void, ActivationError>
KdeShortcuts::set_key_sequences(const std::string& component, const std::string& action,
                                const KeySequences& sequences) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ai)"));
  for (const std::vector<std::int32_t>& keys : sequences)
    g_variant_builder_add_value(&builder, key_sequence(keys));
  Ref<GVariant> id = action_id(component, action);
  auto reply = call("setForeignShortcutKeys",
                    g_variant_new("(@as@a(ai))", id.get(), g_variant_builder_end(&builder)), "()");
  if (!reply)
    return vesk::unexpected(reply.error());
  return {};
}

vesk::expected<std::vector<std::int32_t>, ActivationError>
KdeShortcuts::kglobalaccel_shortcut_keys(const std::string& component, const std::string& action) {
  auto sequences = key_sequences(component, action);
  if (!sequences)
    return vesk::unexpected(sequences.error());
  return first_keys(*sequences);
}

vesk::expected<void, ActivationError>
KdeShortcuts::set_foreign_shortcut_keys(const std::string& component, const std::string& action,
                                        const std::vector<std::int32_t>& codes) {
  KeySequences sequences;
  for (std::int32_t code : codes)
    sequences.push_back(single_key(code));
  return set_key_sequences(component, action, sequences);
}

// Names without the suffix are turned away before any directory is searched, as are names that
// could lead out of one.
std::optional<DesktopEntry> KdeShortcuts::find_launcher_entry(const std::string& component) const {
  if (!is_plain_file_name(component) || !component.ends_with(desktop_suffix))
    return std::nullopt;
  return find_desktop_entry(component, application_dirs_);
}

// Ownership rests on the entry's command, not on the file name's prefix. A component whose entry
// file is gone is therefore not own, even while the service still knows it; bind handles that case
// separately.
bool KdeShortcuts::is_own_launcher(const std::string& component) const {
  const std::optional<DesktopEntry> entry = find_launcher_entry(component);
  return entry && is_toggle_command_(unescape_exec(entry->exec));
}

// Each element of the reply is a list of strings whose first one is the component's name. An empty
// list is skipped.
vesk::expected<std::vector<std::string>, ActivationError> KdeShortcuts::main_components() {
  auto reply = call("allMainComponents", nullptr, "(aas)");
  if (!reply)
    return vesk::unexpected(reply.error());
  std::vector<std::string> components;
  Ref<GVariant> list = adopt(g_variant_get_child_value(*reply, 0));
  const gsize count = g_variant_n_children(list);
  for (gsize i = 0; i < count; ++i) {
    Ref<GVariant> names = adopt(g_variant_get_child_value(list, i));
    if (g_variant_n_children(names) == 0)
      continue;
    components.push_back(child_text(names, 0));
  }
  return components;
}

// Launchers without a key are kept in the result, since bind and unbind must retire those too. One
// failed key query fails the whole call, so a caller does not act on a partial list.
vesk::expected<std::vector<std::pair<std::string, KdeShortcuts::KeySequences>>, ActivationError>
KdeShortcuts::own_launchers_among(const std::vector<std::string>& components) {
  std::vector<std::pair<std::string, KeySequences>> launchers;
  for (const std::string& component : components) {
    if (!is_own_launcher(component))
      continue;
    auto sequences = key_sequences(component, launch_action);
    if (!sequences)
      return vesk::unexpected(sequences.error());
    launchers.emplace_back(component, std::move(*sequences));
  }
  return launchers;
}

vesk::expected<std::vector<KdeLauncher>, ActivationError> KdeShortcuts::list_own_launchers() {
  auto components = main_components();
  if (!components)
    return vesk::unexpected(components.error());
  auto own = own_launchers_among(*components);
  if (!own)
    return vesk::unexpected(own.error());
  std::vector<KdeLauncher> launchers;
  for (auto& [component, sequences] : *own)
    launchers.push_back({std::move(component), first_keys(sequences)});
  return launchers;
}

// A launcher can be registered without holding a key; such a one does not count as bound. Among
// several bound ones the service's order decides.
vesk::expected<std::optional<KdeLauncher>, ActivationError> KdeShortcuts::first_bound_launcher() {
  auto launchers = list_own_launchers();
  if (!launchers)
    return vesk::unexpected(launchers.error());
  for (KdeLauncher& launcher : *launchers) {
    if (!launcher.keys.empty())
      return std::move(launcher);
  }
  return std::nullopt;
}

// The key goes first: is_own_launcher needs the entry, so if clearing fails, the launcher is still
// recognised and can be retired later. The file is removed from the user's directory alone, and a
// missing one counts as success.
vesk::expected<void, ActivationError> KdeShortcuts::retire_launcher(const std::string& component) {
  if (auto cleared = set_foreign_shortcut_keys(component, launch_action, {}); !cleared)
    return cleared;
  const std::optional<std::filesystem::path> path = user_entry_path(component);
  std::error_code error;
  if (!path || !std::filesystem::is_regular_file(*path, error))
    return {};
  // remove() returns false without an error when the file has vanished since the check above; that
  // is the wanted outcome, so only a set error code fails.
  if (!std::filesystem::remove(*path, error) && error)
    return vesk::unexpected(ActivationError::refused(path->string() + ": " + error.message()));
  return {};
}

// Tells three outcomes apart: nothing when no own launcher holds a key, the accelerator of the
// first key, or an error when a key is bound but has no accelerator form in the current keymap.
vesk::expected<std::optional<std::string>, ActivationError> KdeShortcuts::current_shortcut() {
  auto launcher = first_bound_launcher();
  if (!launcher)
    return vesk::unexpected(launcher.error());
  if (!*launcher)
    return std::nullopt;
  const std::int32_t code = (*launcher)->keys.front();
  std::optional<std::string> accelerator = qt_keys_to_accelerator(code, keymap_());
  if (!accelerator)
    return vesk::unexpected(ActivationError::unreachable(
        fmt::format("Vesk is bound to Qt key {:#x}", static_cast<std::uint32_t>(code))));
  return accelerator;
}

vesk::expected<std::optional<std::string>, ActivationError> KdeShortcuts::bound_command() {
  auto launcher = first_bound_launcher();
  if (!launcher)
    return vesk::unexpected(launcher.error());
  if (!*launcher)
    return std::nullopt;
  // The launcher carries just its name and keys, so the entry is looked up again; if it has
  // disappeared in between, the answer is nothing.
  const std::optional<DesktopEntry> entry = find_launcher_entry((*launcher)->component);
  if (!entry)
    return std::nullopt;
  return unescape_exec(entry->exec);
}

// Registers with an empty action name and then asks for the component, repeating both until the
// service has it. The deadline is checked after an attempt, so at least one is made, and the
// steady clock keeps a change of the system time from stretching or cutting the wait.
vesk::expected<void, ActivationError> KdeShortcuts::register_component(const std::string& name,
                                                                       const ShortcutEntry& entry) {
  const auto deadline = std::chrono::steady_clock::now() + register_deadline;
  while (true) {
    Ref<GVariant> id = action_id(name, "", entry.name, "");
    if (auto registered = call("doRegister", g_variant_new("(@as)", id.get()), "()"); !registered)
      return vesk::unexpected(registered.error());
    vesk::expected<Ref<GVariant>, GlibError> found = call_method_sync(
        bus_, kglobalaccel_name, kglobalaccel_path, kglobalaccel_interface, "getComponent",
        g_variant_new("(s)", name.c_str()), "(o)", main_thread_call_timeout);
    if (found)
      return {};
    if (remote_error_name(found.error()) != no_such_component)
      return vesk::unexpected(format_context_error("getComponent", found.error()));
    if (std::chrono::steady_clock::now() >= deadline)
      return vesk::unexpected(ActivationError::unreachable("kglobalaccel did not find " + name));
    // Blocking on purpose: the port is synchronous, and the wait is short.
    g_usleep(register_retry_us);
  }
}

// The path that entries are written to and removed from. The name check matters here because the
// component may come from the bus and the path may be deleted.
std::optional<std::filesystem::path>
KdeShortcuts::user_entry_path(const std::string& component) const {
  if (application_dirs_.empty() || !is_plain_file_name(component))
    return std::nullopt;
  return application_dirs_.front() / component;
}

std::optional<std::string> KdeShortcuts::user_entry_text(const std::string& component) const {
  const std::optional<std::filesystem::path> path = user_entry_path(component);
  std::error_code error;
  if (!path || !std::filesystem::is_regular_file(*path, error))
    return std::nullopt;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path->c_str(), &contents, &length, nullptr))
    return std::nullopt;
  const GCharPtr owned(contents);
  return std::string(contents, length);
}

// Compares first, so a file that already has its recorded content is left alone and sets off no
// directory event. No recorded text means that the file is to be removed. Errors are dropped: this
// runs after a bind has failed, and that failure is the one reported.
void KdeShortcuts::restore_entry(const LauncherState& state) const {
  const std::optional<std::filesystem::path> path = user_entry_path(state.component);
  if (!path || user_entry_text(state.component) == state.entry)
    return;
  std::error_code error;
  if (!state.entry) {
    std::filesystem::remove(*path, error);
    return;
  }
  std::filesystem::create_directories(path->parent_path(), error);
  (void)write_replacing(*path, *state.entry);
}

// Undoes a failed bind as far as the flags in `undo` say it got. A flag is set before its step, so
// a step that failed halfway is undone as well. Each call is a best effort, and a failure does not
// stop the rest.
void KdeShortcuts::put_back(const BindUndo& undo) {
  const std::string& name = undo.launcher.component;
  if (undo.registered) {
    // The new launcher lets go of the key first, so that the launcher it
    // came from can take it again: the service drops a key another action
    // holds.
    (void)set_key_sequences(name, launch_action, {});
    // A component that was unknown before the bind is removed again: the empty action came from
    // register_component, the launch action from setting the key. One that was known stays and
    // gets its old keys at the end.
    if (!undo.launcher.registered) {
      for (const char* action : {"", launch_action})
        (void)call_method_sync(bus_, kglobalaccel_name, kglobalaccel_path, kglobalaccel_interface,
                               "unregister", g_variant_new("(ss)", name.c_str(), action), "(b)",
                               main_thread_call_timeout);
    }
  }
  if (undo.written)
    restore_entry(undo.launcher);
  // The file comes back before the keys, so the launcher's entry exists when its action is bound
  // again.
  for (const LauncherState& retired : undo.retired) {
    restore_entry(retired);
    (void)set_key_sequences(retired.component, launch_action, retired.sequences);
  }
  if (undo.registered && undo.launcher.registered)
    (void)set_key_sequences(name, launch_action, undo.launcher.sequences);
}

// Refusals and failed reads return before anything is changed, so they need no undo. Once
// bind_launcher starts, `undo` records its progress and a failure leads to put_back; the caller
// still receives the original error.
vesk::expected<void, ActivationError> KdeShortcuts::bind(const std::string& accelerator,
                                                         const ShortcutEntry& entry) {
  const std::optional<std::int32_t> code = key_code(accelerator);
  if (!code)
    return vesk::unexpected(ActivationError::refused("Plasma has no key for " + accelerator));
  const std::string name = launcher_file_name(entry.command);

  // Everything the bind may change, read before it changes anything.
  auto components = main_components();
  if (!components)
    return vesk::unexpected(components.error());
  auto own = own_launchers_among(*components);
  if (!own)
    return vesk::unexpected(own.error());
  BindUndo undo;
  undo.launcher.component = name;
  std::vector<LauncherState> others;
  // Splits the own launchers: the one already named after this command is reused and must not be
  // retired, the others are to give way.
  for (auto& [component, sequences] : *own) {
    LauncherState state{component, std::move(sequences), true, user_entry_text(component)};
    if (component == name)
      undo.launcher = std::move(state);
    else
      others.push_back(std::move(state));
  }
  // The name may still be in use without counting as own, for example when the service knows the
  // component but its entry file was deleted. Its file and keys are recorded too, so that a failed
  // bind can return them.
  if (!undo.launcher.registered) {
    undo.launcher.entry = user_entry_text(name);
    if (std::find(components->begin(), components->end(), name) != components->end()) {
      auto sequences = key_sequences(name, launch_action);
      if (!sequences)
        return vesk::unexpected(sequences.error());
      undo.launcher.sequences = std::move(*sequences);
      undo.launcher.registered = true;
    }
  }

  auto bound = bind_launcher(accelerator, *code, entry, others, undo);
  if (!bound)
    put_back(undo);
  return bound;
}

vesk::expected<void, ActivationError>
KdeShortcuts::bind_launcher(const std::string& accelerator, std::int32_t code,
                            const ShortcutEntry& entry, const std::vector<LauncherState>& others,
                            BindUndo& undo) {
  const std::string& name = undo.launcher.component;
  for (const LauncherState& other : others) {
    // Recorded before the attempt, because retire_launcher may clear the keys and then fail on the
    // file.
    undo.retired.push_back(other);
    if (auto retired = retire_launcher(other.component); !retired)
      return retired;
  }

  if (application_dirs_.empty())
    return vesk::unexpected(ActivationError::unreachable("no applications directory"));
  const std::filesystem::path& dir = application_dirs_.front();
  std::error_code error;
  undo.written = true;
  std::filesystem::create_directories(dir, error);
  if (!error)
    error = write_replacing(dir / name, launcher_entry_text(entry));
  if (error)
    return vesk::unexpected(ActivationError::refused(dir.string() + ": " + error.message()));

  // Set before the call: a registration that ends in an error or at the deadline may still have
  // reached the service.
  undo.registered = true;
  if (auto registered = register_component(name, entry); !registered)
    return registered;
  // The empty action served only to make the service load the component. It is dropped once the
  // component is found, leaving the launch action to carry the key.
  vesk::expected<Ref<GVariant>, GlibError> unregistered = call_method_sync(
      bus_, kglobalaccel_name, kglobalaccel_path, kglobalaccel_interface, "unregister",
      g_variant_new("(ss)", name.c_str(), ""), "(b)", main_thread_call_timeout);
  if (!unregistered)
    return vesk::unexpected(format_context_error("unregister", unregistered.error()));
  if (auto set = set_foreign_shortcut_keys(name, launch_action, {code}); !set)
    return set;
  // Setting keys reports no refusal, so the keys are read back. The list must be exactly the one
  // code; an empty list means the service dropped it, for instance because another action holds
  // it.
  auto keys = kglobalaccel_shortcut_keys(name, launch_action);
  if (!keys)
    return vesk::unexpected(keys.error());
  if (*keys != std::vector<std::int32_t>{code})
    return vesk::unexpected(ActivationError::refused("kglobalaccel did not take " + accelerator));
  return {};
}

// Stops at the first failure; launchers retired before it stay retired. With no own launcher there
// is nothing to do, and that is success.
vesk::expected<void, ActivationError> KdeShortcuts::unbind() {
  auto launchers = list_own_launchers();
  if (!launchers)
    return vesk::unexpected(launchers.error());
  for (const KdeLauncher& launcher : *launchers) {
    if (auto retired = retire_launcher(launcher.component); !retired)
      return retired;
  }
  return {};
}

// Drops the key code, which release needs but a reader does not: "kwin\tOverview\t65" becomes
// "kwin Overview". A text without exactly three fields is returned as it is.
std::string describe_kde_holder(std::string_view holder) {
  const std::vector<std::string> fields = split_at_tabs(holder);
  if (fields.size() != 3)
    return std::string(holder);
  return fields[0] + " " + fields[1];
}

// An own launcher is no conflict, since bind retires or reuses it. For a launch action the
// component's friendly name is shown, as it says which application is started. The holder packs
// component, action and the queried code in decimal, which is all that release gets to work with.
std::optional<Conflict> KdeShortcuts::decode_shortcut_info(GVariant* record,
                                                           std::int32_t queried) const {
  const std::string action = child_text(record, 0);
  const std::string action_friendly = child_text(record, 1);
  const std::string component = child_text(record, 2);
  const std::string component_friendly = child_text(record, 3);
  if (is_own_launcher(component))
    return std::nullopt;
  Conflict conflict;
  conflict.action = action == launch_action ? component_friendly : action_friendly;
  conflict.reserved = false;
  conflict.holder = fmt::format("{}\t{}\t{}", component, action, queried);
  return conflict;
}

// An accelerator without a Qt key cannot be held by anyone, so the list is empty rather than an
// error; bind is where it gets refused.
vesk::expected<std::vector<Conflict>, ActivationError>
KdeShortcuts::conflicts(const std::string& accelerator) {
  const std::optional<std::int32_t> code = key_code(accelerator);
  if (!code)
    return std::vector<Conflict>{};
  auto reply =
      call("globalShortcutsByKey", shortcuts_by_key_arguments(*code), shortcuts_by_key_reply);
  if (!reply)
    return vesk::unexpected(reply.error());
  std::vector<Conflict> found;
  Ref<GVariant> records = adopt(g_variant_get_child_value(*reply, 0));
  const gsize count = g_variant_n_children(records);
  for (gsize i = 0; i < count; ++i) {
    Ref<GVariant> record = adopt(g_variant_get_child_value(records, i));
    if (std::optional<Conflict> conflict = decode_shortcut_info(record, *code))
      found.push_back(std::move(*conflict));
  }
  return found;
}

// Unpacks the holder written by decode_shortcut_info, and refuses a text whose third field is
// missing or no decimal number. The sequences are fetched afresh, so changes made since the
// conflict was found are kept.
vesk::expected<void, ActivationError> KdeShortcuts::release(const Conflict& conflict) {
  const std::vector<std::string> fields = split_at_tabs(conflict.holder);
  const std::optional<std::int32_t> code =
      fields.size() >= 3 ? parse_decimal<std::int32_t>(fields[2]) : std::nullopt;
  if (!code)
    return vesk::unexpected(ActivationError::refused(quote_literal(conflict.holder) +
                                                     " is not a kglobalaccel shortcut"));
  auto sequences = key_sequences(fields[0], fields[1]);
  if (!sequences)
    return vesk::unexpected(sequences.error());
  // Only the sequences that begin with the chord hold it; the holder's other
  // sequences go back exactly as they were, multi-key ones included.
  KeySequences kept;
  // With code 65, {65, 0, 0, 0} and {65, 66, 0, 0} are dropped, while {66, 65, 0, 0} stays because
  // it begins with another key.
  for (std::vector<std::int32_t>& keys : *sequences) {
    if (keys.empty() || keys.front() != *code)
      kept.push_back(std::move(keys));
  }
  return set_key_sequences(fields[0], fields[1], kept);
}

// Listens to two sources, since a binding depends on both the service's keys and the entry files.
// If the directory cannot be monitored, the bus signal alone remains. The watch lasts as long as
// the returned subscription.
Subscription KdeShortcuts::watch(std::function<void()> changed) {
  auto state = std::make_shared<WatchState>();
  state->changed = std::move(changed);
  const guint signal = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kglobalaccel_interface, "yourShortcutsChanged", kglobalaccel_path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_shortcuts_changed, new WatchBox(state), delete_box);

  Ref<GFileMonitor> monitor;
  gulong handler = 0;
  if (!application_dirs_.empty()) {
    Ref<GFile> dir = adopt(g_file_new_for_path(application_dirs_.front().c_str()));
    // With WATCH_MOVES a rename inside the directory arrives as one event with both names, which
    // on_applications_changed relies on to see entries that were written through a temporary file.
    monitor = adopt(g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    if (monitor)
      handler = g_signal_connect_data(monitor, "changed", G_CALLBACK(on_applications_changed),
                                      new WatchBox(state), delete_box_closure, GConnectFlags{});
  }

  // The captures hold the bus and the monitor until the watch ends. The flag is cleared first, so
  // a callback already on its way finds the state inactive and does not call `changed`.
  return Subscription([bus = bus_, signal, monitor, handler, state]() {
    state->active = false;
    g_dbus_connection_signal_unsubscribe(bus, signal);
    if (monitor) {
      g_file_monitor_cancel(monitor);
      g_signal_handler_disconnect(monitor, handler);
    }
  });
}

// Fails only when the session bus cannot be reached; whether KGlobalAccel itself answers shows at
// the first call.
vesk::expected<std::shared_ptr<KdeShortcuts>, ActivationError>
open_kglobalaccel(ToggleCommandTest is_toggle_command, KeymapReader keymap) {
  auto bus = connect_session_bus();
  if (!bus)
    return vesk::unexpected(bus.error());
  return std::make_shared<KdeShortcuts>(kde_application_dirs(), std::move(*bus),
                                        std::move(is_toggle_command), std::move(keymap));
}

} // namespace vesk
