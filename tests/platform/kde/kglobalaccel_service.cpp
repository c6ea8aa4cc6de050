// Starting, asking and ending the tests' own kglobalaccel5.
#include "kglobalaccel_service.hpp"

#include "freedesktop/dbus_call.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace vesk::test {
namespace {

constexpr const char* service_name = "org.kde.kglobalaccel";
constexpr const char* service_path = "/kglobalaccel";
constexpr const char* service_interface = "org.kde.KGlobalAccel";

// setShortcutKeys' flag for the keys a program has in effect now.
constexpr guint32 set_present = 2;

// The fence: an action of a component of the tests' own, whose key flips
// between two chords no test uses (Control+Alt+Shift+Super with F34 or F35).
constexpr const char* fence_component = "vesk-test-fence";
constexpr const char* fence_action = "fence";
constexpr std::int32_t fence_modifiers = 0x1E000000;
// Qt's F n is this plus n.
constexpr std::int32_t qt_function_key_base = 0x0100002F;

// The service's first start takes about 0.15 s; a loaded machine may take
// many times that.
constexpr auto kglobalaccel_start_deadline = std::chrono::seconds(30);

// The service names an action by four strings in fixed order: component, action, then the two
// friendly names. Calls that only look an action up leave the last two empty, but the array still
// has four entries. The result is a floating reference, which the g_variant_new around it takes
// over, so each call needs a fresh one.
GVariant* action_id(const std::string& component, const std::string& action,
                    const std::string& component_friendly = {},
                    const std::string& action_friendly = {}) {
  const char* ids[] = {component.c_str(), action.c_str(), component_friendly.c_str(),
                       action_friendly.c_str()};
  return g_variant_new_strv(ids, 4);
}

// Packs each sequence as a one-member tuple holding an array of integers, giving a(ai).
GVariant* sequences_variant(const KeySequences& keys) {
  GVariantBuilder builder;
  // Naming the type up front lets an empty key list still end as a valid empty a(ai); the builder
  // could not infer it without a child.
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ai)"));
  for (const KeySequence& sequence : keys) {
    GVariant* codes = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, sequence.data(),
                                                sequence.size(), sizeof(std::int32_t));
    g_variant_builder_add_value(&builder, g_variant_new_tuple(&codes, 1));
  }
  return g_variant_builder_end(&builder);
}

// A failed call counts as "not owned", so the constructor's wait simply asks again.
bool name_has_owner(GDBusConnection* bus) {
  auto reply = call_method_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", service_name), "(b)", main_thread_call_timeout);
  gboolean owned = FALSE;
  if (reply)
    g_variant_get(*reply, "(b)", &owned);
  return owned;
}

std::vector<std::string> child_texts(GVariant* list) {
  std::vector<std::string> texts;
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    // The string belongs to the child, so it is copied into the vector before the reference is
    // dropped at the end of the pass.
    Ref<GVariant> child = adopt(g_variant_get_child_value(list, i));
    texts.emplace_back(g_variant_get_string(child, nullptr));
  }
  return texts;
}

} // namespace

// Gives nothing when the program can be run, otherwise a message saying what to install.
std::optional<std::string> kglobalaccel_missing() {
  if (g_file_test(kglobalaccel_program, G_FILE_TEST_IS_EXECUTABLE))
    return std::nullopt;
  return std::string(kglobalaccel_program) + " is not installed (package " + kglobalaccel_package +
         "; scripts/install-deps installs it)";
}

// With no data_home given, the data lives under dir_ with the rest; this initializer reads dir_,
// so dir_ must be declared before data_home_ in the class.
KGlobalAccelService::KGlobalAccelService(std::filesystem::path data_home)
    : data_home_(data_home.empty() ? dir_ / "data" : std::move(data_home)) {
  for (const char* sub : {"home", "config", "cache", "runtime"})
    std::filesystem::create_directories(dir_ / sub);
  std::filesystem::create_directories(data_home_);
  // Qt refuses a runtime directory that others may read.
  chmod((dir_ / "runtime").c_str(), 0700);

  Ref<GSubprocessLauncher> launcher = adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
  // Every base directory is redirected, so the service neither reads nor changes the settings of
  // the user who runs the tests. Other variables, such as the display, are inherited.
  const std::pair<const char*, std::filesystem::path> dirs[] = {
      {"HOME", dir_ / "home"},
      {"XDG_CONFIG_HOME", dir_ / "config"},
      {"XDG_CACHE_HOME", dir_ / "cache"},
      {"XDG_RUNTIME_DIR", dir_ / "runtime"},
      {"XDG_DATA_HOME", data_home_},
  };
  for (const auto& [name, path] : dirs)
    g_subprocess_launcher_setenv(launcher, name, path.c_str(), TRUE);
  // Puts the service on the tests' own bus rather than the session's, so its name cannot clash
  // with a running desktop's.
  g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), TRUE);
  // Keeps Qt on X11 even where the surrounding session would make it choose another platform.
  g_subprocess_launcher_setenv(launcher, "QT_QPA_PLATFORM", "xcb", TRUE);
  // Its warnings (a display without a window manager, say) stay out of the
  // test's output.
  g_subprocess_launcher_set_stderr_file_path(launcher, (dir_ / "kglobalaccel.log").c_str());
  // Both streams go to one file, which the exception below quotes when the start fails.
  g_subprocess_launcher_set_stdout_file_path(launcher, (dir_ / "kglobalaccel.log").c_str());
  ErrorSlot error;
  process_ =
      adopt(g_subprocess_launcher_spawn(launcher, error.out(), kglobalaccel_program, nullptr));
  if (!process_)
    throw std::runtime_error(std::string("cannot start ") + kglobalaccel_program + ": " +
                             error.take().message);
  // GIO reaps the child on a thread of its own; its identifier goes then.
  auto ended = [&] { return g_subprocess_get_identifier(process_) == nullptr; };
  // Waiting also stops when the child exits, so a crash at start is reported at once and not after
  // the full deadline.
  const bool up = iterate_until(
      [&] { return ended() || name_has_owner(connection()); },
      std::chrono::duration_cast<std::chrono::milliseconds>(kglobalaccel_start_deadline));
  // The wait succeeds on an exit too, so ended() is asked again to tell that from a name that was
  // taken.
  if (!up || ended())
    throw std::runtime_error(std::string(kglobalaccel_program) +
                             " did not take its name: " + read_file(dir_ / "kglobalaccel.log"));
}

// The service is ended and reaped before its bus stops, so it never loses the connection while
// still running. Signalling a child that has already exited does nothing.
KGlobalAccelService::~KGlobalAccelService() {
  g_subprocess_send_signal(process_, SIGTERM);
  g_subprocess_wait(process_, nullptr, nullptr);
  bus_.stop();
}

// The constructor sets XDG_CONFIG_HOME to this directory, so the service keeps its file here.
std::filesystem::path KGlobalAccelService::shortcuts_file() const {
  return dir_ / "config" / "kglobalshortcutsrc";
}

// Turns a bus error or timeout into an exception, so callers always hold a reply of reply_type.
// Floating parameters are consumed by the call.
Ref<GVariant> KGlobalAccelService::call(const char* method, GVariant* parameters,
                                        const char* reply_type) const {
  auto reply = call_method_sync(connection(), service_name, service_path, service_interface, method,
                                parameters, reply_type, main_thread_call_timeout);
  if (!reply)
    throw std::runtime_error(std::string("kglobalaccel5 did not answer ") + method + ": " +
                             reply.error().message);
  return std::move(*reply);
}

void KGlobalAccelService::register_action(const std::string& component,
                                          const std::string& component_friendly,
                                          const std::string& action,
                                          const std::string& action_friendly,
                                          const KeySequences& keys) {
  call("doRegister",
       g_variant_new("(@as)", action_id(component, action, component_friendly, action_friendly)),
       "()");
  // The action has to be registered before it can be given keys. The reply lists the keys that
  // took effect; it is dropped here, and keys() can ask for them.
  call("setShortcutKeys",
       g_variant_new("(@as@a(ai)u)",
                     action_id(component, action, component_friendly, action_friendly),
                     sequences_variant(keys), set_present),
       "(a(ai))");
}

// Changes an action that is already registered, naming it by component and action alone.
void KGlobalAccelService::set_keys(const std::string& component, const std::string& action,
                                   const KeySequences& keys) {
  call("setForeignShortcutKeys",
       g_variant_new("(@as@a(ai))", action_id(component, action), sequences_variant(keys)), "()");
}

KeySequences KGlobalAccelService::keys(const std::string& component,
                                       const std::string& action) const {
  Ref<GVariant> reply =
      call("shortcutKeys", g_variant_new("(@as)", action_id(component, action)), "(a(ai))");
  KeySequences keys;
  // The reply nests three deep: the outer tuple holds the list, each list entry is a tuple, and
  // that tuple holds the integer array.
  Ref<GVariant> list = adopt(g_variant_get_child_value(reply, 0));
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    Ref<GVariant> sequence = adopt(g_variant_get_child_value(list, i));
    Ref<GVariant> codes = adopt(g_variant_get_child_value(sequence, 0));
    gsize length = 0;
    const auto* values = static_cast<const std::int32_t*>(
        g_variant_get_fixed_array(codes, &length, sizeof(std::int32_t)));
    // The values point into codes, so they are copied while it is alive. An empty array gives an
    // empty sequence, which still takes a place in the result.
    keys.emplace_back(values, values + length);
  }
  return keys;
}

// Maps each component's name to its friendly name, or to an empty string when the entry has none.
// The fence's component is left out, so neither this nor table() shows it.
std::map<std::string, std::string> KGlobalAccelService::friendly_names() const {
  Ref<GVariant> reply = call("allMainComponents", nullptr, "(aas)");
  std::map<std::string, std::string> names;
  Ref<GVariant> list = adopt(g_variant_get_child_value(reply, 0));
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    Ref<GVariant> entry = adopt(g_variant_get_child_value(list, i));
    const std::vector<std::string> texts = child_texts(entry);
    if (!texts.empty() && texts.front() != fence_component)
      names[texts.front()] = texts.size() > 1 ? texts[1] : "";
  }
  return names;
}

// Asks once for the components, once per component for its actions and once per action for its
// keys. It is therefore no single snapshot, and a component without actions gets no row.
ServiceTable KGlobalAccelService::table() const {
  ServiceTable table;
  for (const auto& [component, friendly] : friendly_names()) {
    Ref<GVariant> reply =
        call("allActionsForComponent", g_variant_new("(@as)", action_id(component, "")), "(aas)");
    Ref<GVariant> actions = adopt(g_variant_get_child_value(reply, 0));
    for (gsize i = 0; i < g_variant_n_children(actions); ++i) {
      Ref<GVariant> id = adopt(g_variant_get_child_value(actions, i));
      const std::vector<std::string> texts = child_texts(id);
      if (texts.size() >= 2)
        table[component][texts[1]] = keys(component, texts[1]);
    }
  }
  return table;
}

// Returns the shortcuts file as "group/key" to raw value, once the file shows a fence key set
// after all earlier changes. Waiting for that key avoids reading a file that still lacks them.
std::map<std::string, std::string> KGlobalAccelService::written_shortcuts() {
  if (fences_ == 0)
    call("doRegister",
         g_variant_new("(@as)", action_id(fence_component, fence_action, "Fence", "")), "()");
  // The first call gives 34 + 1 % 2 = 35, the second 34 + 2 % 2 = 34, and so on. Each call's key
  // thus differs from the last one's, and a fence left in the file by the previous call cannot
  // match.
  const int f = 34 + ++fences_ % 2;
  // For F35 the code is 0x1E000000 + 0x0100002F + 35 = 0x1F000052; the three zeros fill the unused
  // places of a four-chord sequence.
  set_keys(fence_component, fence_action, {{fence_modifiers + qt_function_key_base + f, 0, 0, 0}});
  const std::string shown = "F" + std::to_string(f) + ",";

  std::map<std::string, std::string> written;
  auto read = [&] {
    // The read is repeated until the fence shows, so entries from an earlier attempt must go
    // first.
    written.clear();
    Ref<GKeyFile> file = adopt(g_key_file_new());
    if (!g_key_file_load_from_file(file, shortcuts_file().c_str(), G_KEY_FILE_NONE, nullptr))
      return false;
    bool fenced = false;
    StrvPtr groups(g_key_file_get_groups(file, nullptr));
    for (char** group = groups.get(); group && *group; ++group) {
      StrvPtr names(g_key_file_get_keys(file, *group, nullptr, nullptr));
      for (char** name = names.get(); name && *name; ++name) {
        GCharPtr value(g_key_file_get_value(file, *group, *name, nullptr));
        // Fence entries only decide whether the file is new enough; they are never put in the
        // result.
        if (std::string(*group) == fence_component)
          fenced = fenced || (std::string(*name) == fence_action &&
                              value.str().find(shown) != std::string::npos);
        else
          written[std::string(*group) + "/" + *name] = value.str();
      }
    }
    return fenced;
  };
  // A timeout marks the test as failed but does not stop it; the caller then gets whatever the
  // last read found, possibly nothing.
  EXPECT_TRUE(iterate_until(read)) << "kglobalaccel5 did not write its shortcuts file";
  return written;
}

} // namespace vesk::test
