// Orca run beside the test's windows, its log read back, and keys pressed
// through the X server.
#include "screen_reader.hpp"

#include "log_checks.hpp"
#include "platform-core/glib_ptr.hpp"
#include "probes/main_loop_waits.hpp"
#include "probes/window_driving.hpp"

#include <gio/gio.h>

#include <csignal>
#include <fstream>
#include <sstream>

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

namespace vesk::test {
namespace {

constexpr const char* orca_module = "/usr/lib/python3/dist-packages/orca/orca.py";
constexpr std::string_view speech_prefix = "SPEECH OUTPUT: '";

// Orca's preferences: no speech server (the log has every utterance
// without one, and none is left running after the test), no braille, the
// default profile otherwise.
constexpr const char* orca_preferences = R"({
    "general": {
        "speechServerFactory": "no-speech-server",
        "speechFactoryModules": [],
        "enableBraille": false,
        "enableBrailleMonitor": false,
        "enableSound": false,
        "enableMouseReview": false,
        "startingProfile": ["Default", "default"],
        "activeProfile": ["Default", "default"]
    },
    "profiles": {"default": {"profile": ["Default", "default"]}},
    "pronunciations": {},
    "keybindings": {}
})";

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The utterances of a log. Orca writes each as "SPEECH OUTPUT: '" + the
// text + "'", then the voice (its name after " voice=", if not the default
// one) and the voice's properties as a dictionary, "{…}", on the same line;
// a text with line breaks goes on over lines that it indents by 18 spaces.
std::vector<std::string> utterances_of(const std::string& log) {
  std::vector<std::string> entries;
  std::istringstream lines(log);
  bool open = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(speech_prefix);
    if (at != std::string::npos) {
      entries.push_back(line.substr(at + speech_prefix.size()));
      open = true;
    } else if (open && line.starts_with(std::string(18, ' '))) {
      entries.back() += "\n" + line.substr(18);
    } else {
      open = false;
    }
  }
  std::vector<std::string> found;
  for (const std::string& entry : entries) {
    // The text ends at the first quote after which only the voice follows,
    // on the entry's last line.
    std::size_t end = std::string::npos;
    for (std::size_t quote = entry.find('\''); quote != std::string::npos;
         quote = entry.find('\'', quote + 1)) {
      std::string_view rest = std::string_view(entry).substr(quote + 1);
      if (rest.find('\n') != std::string_view::npos)
        continue;
      if (rest.starts_with(" voice="))
        rest.remove_prefix(std::min(rest.size(), rest.find('{')));
      while (rest.starts_with(" "))
        rest.remove_prefix(1);
      if (rest.starts_with("{") && rest.ends_with("}")) {
        end = quote;
        break;
      }
    }
    found.push_back(entry.substr(0, end));
  }
  return found;
}

} // namespace

struct ScreenReader::Process {
  Ref<GSubprocess> orca;
};

std::string ScreenReader::missing() {
  if (!std::filesystem::exists(orca_module))
    return "Orca is not installed: run scripts/install-deps (orca)";
  const char* bus = g_getenv("AT_SPI_BUS_ADDRESS");
  if (!bus || !*bus || !g_getenv("VESK_TEST_READER_SCHEMAS") || !g_getenv("VESK_TEST_SOURCE_DIR"))
    return "no accessibility bus of the test's own: run under the screen reader tests' main";
  return {};
}

std::unique_ptr<ScreenReader> ScreenReader::start(std::string& why,
                                                  std::chrono::milliseconds deadline) {
  why = missing();
  if (!why.empty())
    return nullptr;
  // Orca asks GTK for places on the screen, which GTK 4.8 cannot give under
  // X11 without a window manager's help, and says so each time.
  allow_log(G_LOG_LEVEL_WARNING, "Screen coordinates not supported*", "Gtk");
  static int runs = 0;
  const std::filesystem::path dir =
      std::filesystem::path(g_getenv("VESK_TEST_TMPDIR")) / ("orca-" + std::to_string(++runs));
  std::filesystem::create_directories(dir / "prefs");
  {
    std::ofstream prefs(dir / "prefs" / "user-settings.conf");
    prefs << orca_preferences;
  }
  const std::filesystem::path log = dir / "debug.log";
  Ref<GSubprocessLauncher> launcher =
      adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
  // Its own windows (none are shown) need no accessibility of their own.
  g_subprocess_launcher_setenv(launcher, "NO_AT_BRIDGE", "1", TRUE);
  g_subprocess_launcher_setenv(launcher, "GSETTINGS_SCHEMA_DIR",
                               g_getenv("VESK_TEST_READER_SCHEMAS"), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (dir / "data").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (dir / "config").c_str(), TRUE);
  g_subprocess_launcher_set_stderr_file_path(launcher, (dir / "stderr.log").c_str());
  const std::string log_arg = log.string();
  const std::string prefs_arg = (dir / "prefs").string();
  const std::string program =
      (std::filesystem::path(g_getenv("VESK_TEST_SOURCE_DIR")) / "tests" / "probes" / "run-orca")
          .string();
  const char* argv[] = {program.c_str(), log_arg.c_str(), prefs_arg.c_str(), nullptr};
  ErrorSlot error;
  Ref<GSubprocess> orca = adopt(g_subprocess_launcher_spawnv(launcher, argv, error.out()));
  if (!orca) {
    why = "Orca did not start";
    return nullptr;
  }
  auto process = std::make_unique<Process>();
  process->orca = std::move(orca);
  std::unique_ptr<ScreenReader> reader(new ScreenReader(log, std::move(process)));
  const bool on = reader->wait_for_text(0, "Screen reader on", deadline);
  if (!on) {
    why = "Orca did not say that it is on:\n" + reader->log_tail(60) + "\nstderr:\n" +
          read_whole_file(dir / "stderr.log");
    return nullptr;
  }
  return reader;
}

ScreenReader::ScreenReader(std::filesystem::path log, std::unique_ptr<Process> process)
    : log_(std::move(log)), process_(std::move(process)) {}

ScreenReader::~ScreenReader() {
  GSubprocess* orca = process_->orca;
  g_subprocess_send_signal(orca, SIGTERM);
  // Orca answers the windows' last events on its way out, so the context
  // turns while it ends.
  Ref<GCancellable> cancellable = adopt(g_cancellable_new());
  bool ended = false;
  g_subprocess_wait_async(
      orca, cancellable,
      [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &ended);
  if (!iterate_until([&] { return ended; }, std::chrono::seconds(20))) {
    g_subprocess_force_exit(orca);
    iterate_until([&] { return ended; }, std::chrono::seconds(20));
  }
  if (!ended) {
    g_cancellable_cancel(cancellable);
    iterate_until([&] { return ended; }, std::chrono::seconds(5));
  }
}

std::vector<std::string> ScreenReader::spoken() const {
  return utterances_of(read_whole_file(log_));
}

std::size_t ScreenReader::mark() const {
  return spoken().size();
}

std::vector<std::string> ScreenReader::spoken_since(std::size_t mark) const {
  std::vector<std::string> all = spoken();
  return mark < all.size() ? std::vector<std::string>(all.begin() + mark, all.end())
                           : std::vector<std::string>{};
}

bool ScreenReader::wait_for(std::size_t mark, const std::function<bool(const std::string&)>& match,
                            std::chrono::milliseconds deadline) const {
  return iterate_until(
      [&] {
        for (const std::string& said : spoken_since(mark))
          if (match(said))
            return true;
        return false;
      },
      deadline);
}

bool ScreenReader::wait_for_text(std::size_t mark, const std::string& text,
                                 std::chrono::milliseconds deadline) const {
  return wait_for(
      mark, [&](const std::string& said) { return said.find(text) != std::string::npos; },
      deadline);
}

std::string ScreenReader::log_tail(std::size_t lines) const {
  const std::string log = read_whole_file(log_);
  std::size_t at = log.size();
  for (std::size_t n = 0; n <= lines; ++n) {
    if (at == 0 || at == std::string::npos)
      return log;
    at = log.rfind('\n', at - 1);
  }
  return at == std::string::npos ? log : log.substr(at + 1);
}

std::string ScreenReader::transcript() const {
  std::string text;
  for (const std::string& said : spoken())
    text += said + "\n";
  return text;
}

bool press_key(GtkWidget* window, guint keyval, GdkModifierType modifiers) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display))
    return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(x, &event, &error, &major, &minor))
    return false;
  std::vector<KeyCode> held;
  if (modifiers & GDK_SHIFT_MASK)
    held.push_back(XKeysymToKeycode(x, XK_Shift_L));
  if (modifiers & GDK_CONTROL_MASK)
    held.push_back(XKeysymToKeycode(x, XK_Control_L));
  if (modifiers & GDK_ALT_MASK)
    held.push_back(XKeysymToKeycode(x, XK_Alt_L));
  const KeyCode key = XKeysymToKeycode(x, keyval);
  if (key == 0)
    return false;
  for (KeyCode code : held)
    XTestFakeKeyEvent(x, code, True, CurrentTime);
  XTestFakeKeyEvent(x, key, True, CurrentTime);
  XTestFakeKeyEvent(x, key, False, CurrentTime);
  for (auto code = held.rbegin(); code != held.rend(); ++code)
    XTestFakeKeyEvent(x, *code, False, CurrentTime);
  // GTK reads the events on this connection: once the server has sent
  // them, the windows handle them as the context turns.
  XSync(x, False);
  settle();
  return true;
}

bool focus_window(GtkWindow* window, std::chrono::milliseconds deadline) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_X11_SURFACE(surface))
    return false;
  Display* x = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XSetInputFocus(x, gdk_x11_surface_get_xid(surface), RevertToParent, CurrentTime);
  XSync(x, False);
  return iterate_until([&] { return gtk_window_is_active(window); }, deadline);
}

} // namespace vesk::test
