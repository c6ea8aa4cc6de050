// Orca run beside the test's windows, its log read back, and keys pressed
// through the X server.
#include "screen_reader.hpp"

#include "log_checks.hpp"
#include "platform-core/glib_ptr.hpp"
#include "probes/main_loop_waits.hpp"
#include "probes/window_driving.hpp"

#include <gio/gio.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

namespace vesk::test {
namespace {

constexpr const char* orca_module = "/usr/lib/python3/dist-packages/orca/orca.py";
constexpr std::string_view speech_prefix = "SPEECH OUTPUT: '";
// What tests/probes/run-orca logs after each change of Orca's event queue.
constexpr std::string_view queue_size = "RUN-ORCA: queue ";
// How long the log must stay as it is, its queue empty, before Orca counts
// as having presented what a key did: the windows' events can still be on
// their way to it when it has handled those that came first.
constexpr std::chrono::milliseconds quiet_after_key{250};

#ifdef __SANITIZE_ADDRESS__
// The instrumented windows, on a loaded machine, keep their main loop for
// seconds at a time where a user's keep it for a fraction of one; Orca,
// whose calls to them time out after AT-SPI's 800 ms, would then take them
// for gone and drop what they tell it. Run as users run it otherwise.
constexpr const char* call_timeout_arg = "10000";
#else
constexpr const char* call_timeout_arg = nullptr;
#endif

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

// The text of one utterance's entry: Orca writes each as "SPEECH OUTPUT: '"
// + the text + "'", then the voice (its name after " voice=", if not the
// default one) and the voice's properties as a dictionary, "{…}", on the
// same line; a text with line breaks goes on over lines that it indents by
// 18 spaces. The text ends at the first quote after which only the voice
// follows, on the entry's last line.
std::string utterance_text(const std::string& entry) {
  for (std::size_t quote = entry.find('\''); quote != std::string::npos;
       quote = entry.find('\'', quote + 1)) {
    std::string_view rest = std::string_view(entry).substr(quote + 1);
    if (rest.find('\n') != std::string_view::npos)
      continue;
    if (rest.starts_with(" voice="))
      rest.remove_prefix(std::min(rest.size(), rest.find('{')));
    while (rest.starts_with(" "))
      rest.remove_prefix(1);
    if (rest.starts_with("{") && rest.ends_with("}"))
      return entry.substr(0, quote);
  }
  return entry;
}

} // namespace

// Orca, watched from its start: a reader that ends while a test waits on
// it (Debian's Orca can crash on an event of a window that has gone) ends
// the wait at once, and the failure says so.
struct ScreenReader::Process {
  Ref<GSubprocess> orca;
  bool ended = false;

  static void on_ended(GObject*, GAsyncResult*, gpointer data) {
    static_cast<Process*>(data)->ended = true;
  }
};

// What has been read of Orca's log so far. Each read takes only what Orca
// wrote since the last one: the log grows by a few hundred kilobytes in a
// test, which read whole at every turn of a wait took the main thread from
// the windows Orca was asking about.
struct ScreenReader::Log {
  using Clock = std::chrono::steady_clock;

  std::filesystem::path path;
  std::uintmax_t offset = 0;
  std::string partial;             // a line Orca has not ended yet
  std::vector<std::string> said;   // the utterances whose entries have ended
  std::optional<std::string> open; // the last entry, which may go on
  std::size_t queued = 0;          // events waiting in Orca's queue
  Clock::time_point grown = Clock::now();

  void close_entry() {
    if (open)
      said.push_back(utterance_text(*open));
    open.reset();
  }

  void take_line(const std::string& line) {
    if (const std::size_t at = line.find(speech_prefix); at != std::string::npos) {
      close_entry();
      open = line.substr(at + speech_prefix.size());
    } else if (open && line.starts_with(std::string(18, ' '))) {
      *open += "\n" + line.substr(18);
    } else {
      close_entry();
    }
    if (const std::size_t at = line.find(queue_size); at != std::string::npos)
      queued = std::strtoul(line.c_str() + at + queue_size.size(), nullptr, 10);
  }

  void read() {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream text;
    text << in.rdbuf();
    const std::string added = text.str();
    if (added.empty())
      return;
    offset += added.size();
    grown = Clock::now();
    partial += added;
    std::size_t start = 0;
    for (std::size_t end = partial.find('\n'); end != std::string::npos;
         end = partial.find('\n', start)) {
      take_line(partial.substr(start, end - start));
      start = end + 1;
    }
    partial.erase(0, start);
  }

  std::vector<std::string> utterances() {
    read();
    std::vector<std::string> all = said;
    if (open)
      all.push_back(utterance_text(*open));
    return all;
  }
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
  const char* argv[] = {program.c_str(), log_arg.c_str(), prefs_arg.c_str(), call_timeout_arg,
                        nullptr};
  ErrorSlot error;
  Ref<GSubprocess> orca = adopt(g_subprocess_launcher_spawnv(launcher, argv, error.out()));
  if (!orca) {
    why = "Orca did not start";
    return nullptr;
  }
  auto process = std::make_unique<Process>();
  process->orca = std::move(orca);
  // The destructor waits for this before the process is freed.
  g_subprocess_wait_async(process->orca, nullptr, &Process::on_ended, process.get());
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
    : log_(std::move(log)), process_(std::move(process)), read_(std::make_unique<Log>()) {
  read_->path = log_;
}

ScreenReader::~ScreenReader() {
  GSubprocess* orca = process_->orca;
  const bool& ended = process_->ended;
  if (!ended)
    g_subprocess_send_signal(orca, SIGTERM);
  // Orca answers the windows' last events on its way out, so the context
  // turns while it ends.
  if (iterate_until([&] { return ended; }, std::chrono::seconds(20)))
    return;
  g_subprocess_force_exit(orca);
  if (iterate_until([&] { return ended; }, std::chrono::seconds(20)))
    return;
  ADD_FAILURE() << "Orca did not end, even when killed";
  // Its wait still points at the process: kept, so that it never points at
  // freed memory.
  static_cast<void>(process_.release());
}

bool ScreenReader::running() const {
  return !process_->ended;
}

std::string ScreenReader::why_ended() const {
  if (!process_->ended)
    return {};
  GSubprocess* orca = process_->orca;
  if (g_subprocess_get_if_signaled(orca))
    return "Orca has ended on signal " + std::to_string(g_subprocess_get_term_sig(orca));
  return "Orca has ended with exit status " + std::to_string(g_subprocess_get_exit_status(orca));
}

std::vector<std::string> ScreenReader::spoken() const {
  return read_->utterances();
}

bool ScreenReader::caught_up() const {
  read_->read();
  return read_->queued == 0 && Log::Clock::now() - read_->grown >= quiet_after_key;
}

bool ScreenReader::press(GtkWidget* window, guint keyval, GdkModifierType modifiers,
                         std::chrono::milliseconds deadline) {
  read_->read();
  // Orca does not always hear a key itself (not the first after it starts,
  // for one), but what the key did reaches its log.
  const Log::Clock::time_point pressed = Log::Clock::now();
  if (!running() || !press_key(window, keyval, modifiers))
    return false;
  return iterate_until([&] { return !running() || (caught_up() && read_->grown > pressed); },
                       deadline) &&
         running();
}

ListeningTimer::ListeningTimer(std::shared_ptr<Timer> inner) : inner_(std::move(inner)) {}

Task<void> ListeningTimer::sleep(std::chrono::nanoseconds duration) {
  co_await inner_->sleep(duration);
  co_await wait_for_reader();
}

Task<void> ListeningTimer::sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                                  CancellationToken token) {
  co_await inner_->sleep_unless_cancelled(duration, token);
  co_await wait_for_reader();
}

Task<void> ListeningTimer::wait_for_reader() {
  // A reader that does not catch up in half a minute has stopped: the
  // window goes on without it, and the test fails on what it did not say.
  constexpr std::chrono::milliseconds step{20};
  for (int steps = 0; reader_ && !reader_->caught_up() && steps < 1500; ++steps)
    co_await inner_->sleep(step);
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
  bool matched = false;
  iterate_until(
      [&] {
        for (const std::string& said : spoken_since(mark))
          if (match(said))
            matched = true;
        // What it said before it ended is all there is.
        return matched || !running();
      },
      deadline);
  return matched;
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
  if (!running())
    text += "(" + why_ended() + "; its log ends:)\n" + log_tail(40) + "\n";
  return text;
}

namespace {

// The window the running window manager names on the root window
// (_NET_SUPPORTING_WM_CHECK, as every EWMH window manager does), when that
// window exists; 0 otherwise. A manager that has ended can leave the
// property behind, naming a window that has gone with it.
Window supporting_wm_window(GdkDisplay* display) {
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  Window found = 0;
  if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                         &items, &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && items == 1) {
    const Window named = *reinterpret_cast<Window*>(data);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, named, &attributes))
      found = named;
  }
  if (data)
    XFree(data);
  XSync(x, False);
  if (gdk_x11_display_error_trap_pop(display) != 0)
    found = 0;
  return found;
}

// Whether the manager frames a window mapped now. Openbox names its
// supporting window before it has finished starting, and a window mapped in
// between is never managed: it stays unmapped (seen by hand with xmessage,
// and in a case's first window). So a window of the helper's own, on a
// connection of its own, is mapped, and mapped again while the manager
// drops it, until the manager has reparented it or the deadline passes.
bool frames_new_windows(GdkDisplay* display, const bool& ended,
                        std::chrono::milliseconds deadline) {
  Display* x = XOpenDisplay(DisplayString(gdk_x11_display_get_xdisplay(display)));
  if (!x)
    return false;
  const Window root = DefaultRootWindow(x);
  const Window probe = XCreateSimpleWindow(x, root, 0, 0, 16, 16, 0, 0, 0);
  int asked = 0;
  const bool framed = iterate_until(
      [&] {
        Window parent = 0, top = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x, probe, &top, &parent, &children, &count) && children)
          XFree(children);
        if (parent != 0 && parent != root)
          return true;
        // A map the manager dropped is asked again, now and then.
        if (asked++ % 50 == 0) {
          XUnmapWindow(x, probe);
          XMapWindow(x, probe);
          XFlush(x);
        }
        return ended;
      },
      deadline);
  XDestroyWindow(x, probe);
  XCloseDisplay(x);
  return framed && !ended;
}

// Openbox ends with the test's process, even one that ends without its
// destructors (GDK exits on an X error): left behind, it would hold the
// output the test runner reads until its time-out.
void end_with_parent(gpointer) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
}

} // namespace

struct WindowManager::Process {
  Ref<GSubprocess> openbox;
  std::filesystem::path log;
  bool ended = false;

  static void on_ended(GObject*, GAsyncResult*, gpointer data) {
    static_cast<Process*>(data)->ended = true;
  }
};

std::unique_ptr<WindowManager> WindowManager::start(std::string& why,
                                                    std::chrono::milliseconds deadline) {
  gchar* found = g_find_program_in_path("openbox");
  if (!found) {
    why = "openbox is not installed";
    return nullptr;
  }
  const std::string program = found;
  g_free(found);
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    why = "no X11 display for openbox";
    return nullptr;
  }
  static int runs = 0;
  const std::filesystem::path dir =
      std::filesystem::path(g_getenv("VESK_TEST_TMPDIR")) / ("openbox-" + std::to_string(++runs));
  std::filesystem::create_directories(dir);
  const std::filesystem::path log = dir / "openbox.log";
  Ref<GSubprocessLauncher> launcher = adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
  g_subprocess_launcher_set_stdout_file_path(launcher, log.c_str());
  g_subprocess_launcher_set_stderr_file_path(launcher, nullptr);
  g_subprocess_launcher_set_flags(launcher, G_SUBPROCESS_FLAGS_STDERR_MERGE);
  g_subprocess_launcher_set_child_setup(launcher, end_with_parent, nullptr, nullptr);
  // Openbox ends at once without a theme, and the test's data directories
  // hold none: its default one comes from the machine's, in a data folder
  // of its own.
  std::filesystem::create_directories(dir / "data" / "themes");
  std::error_code linked;
  std::filesystem::create_directory_symlink("/usr/share/themes/Clearlooks",
                                            dir / "data" / "themes" / "Clearlooks", linked);
  g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (dir / "data").c_str(), TRUE);
  // A manager that an earlier test ended may have left its window's name.
  const Window before = supporting_wm_window(display);
  const char* argv[] = {program.c_str(), "--sm-disable", nullptr};
  ErrorSlot error;
  Ref<GSubprocess> openbox = adopt(g_subprocess_launcher_spawnv(launcher, argv, error.out()));
  if (!openbox) {
    why = "openbox did not start";
    return nullptr;
  }
  auto process = std::make_unique<Process>();
  process->openbox = std::move(openbox);
  process->log = log;
  g_subprocess_wait_async(process->openbox, nullptr, &Process::on_ended, process.get());
  std::unique_ptr<WindowManager> manager(new WindowManager(std::move(process)));
  Window named = 0;
  const bool up = iterate_until(
      [&] {
        named = supporting_wm_window(display);
        return manager->process_->ended || (named != 0 && named != before);
      },
      deadline);
  const bool framing = up && frames_new_windows(display, manager->process_->ended, deadline);
  if (manager->process_->ended || !up || !framing) {
    why = std::string(manager->process_->ended ? "openbox ended before it took the display"
                      : !up                    ? "openbox did not take the display in time"
                                               : "openbox did not frame a new window in time") +
          "; its output:\n" + read_whole_file(log);
    return nullptr;
  }
  return manager;
}

WindowManager::WindowManager(std::unique_ptr<Process> process) : process_(std::move(process)) {}

WindowManager::~WindowManager() {
  GSubprocess* openbox = process_->openbox;
  const bool& ended = process_->ended;
  // A manager that quit on its own left the case's windows without one:
  // what the case showed "under a window manager" it showed without.
  settle();
  if (ended)
    ADD_FAILURE() << "the window manager was gone before the end of the case: " << why_ended();
  else
    g_subprocess_send_signal(openbox, SIGTERM);
  if (iterate_until([&] { return ended; }, std::chrono::seconds(20)))
    return;
  g_subprocess_force_exit(openbox);
  if (iterate_until([&] { return ended; }, std::chrono::seconds(20)))
    return;
  ADD_FAILURE() << "openbox did not end, even when killed";
  // Its wait still points at the process: kept, so that it never points at
  // freed memory.
  static_cast<void>(process_.release());
}

bool WindowManager::running() const {
  return !process_->ended;
}

std::string WindowManager::why_ended() const {
  if (!process_->ended)
    return {};
  GSubprocess* openbox = process_->openbox;
  const std::string how =
      g_subprocess_get_if_signaled(openbox)
          ? "openbox has ended on signal " + std::to_string(g_subprocess_get_term_sig(openbox))
          : "openbox has ended with exit status " +
                std::to_string(g_subprocess_get_exit_status(openbox));
  return how + "; its output:\n" + read_whole_file(process_->log);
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
  if (modifiers & GDK_SUPER_MASK)
    held.push_back(XKeysymToKeycode(x, XK_Super_L));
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

bool keyboard_grabbed(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display))
    return false;
  // A connection of its own: a grab of this program's is another client's
  // to it, so the server says so.
  Display* other = XOpenDisplay(DisplayString(gdk_x11_display_get_xdisplay(display)));
  if (!other)
    return false;
  const int grabbed = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync,
                                    GrabModeAsync, CurrentTime);
  if (grabbed == GrabSuccess)
    XUngrabKeyboard(other, CurrentTime);
  XCloseDisplay(other);
  return grabbed == AlreadyGrabbed;
}

::testing::AssertionResult focus_window(GtkWindow* window, std::chrono::milliseconds deadline) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_X11_SURFACE(surface))
    return ::testing::AssertionFailure() << "the window has no X11 surface to focus";
  GdkDisplay* display = gdk_surface_get_display(surface);
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Window xid = gdk_x11_surface_get_xid(surface);
  // The server refuses the focus to a window that is not viewable (BadMatch),
  // and GDK ends the whole program on an X error nobody trapped. GTK counts
  // a window mapped as soon as it asks for it; beside a window manager the
  // server maps it only once the manager has framed it, and the manager may
  // unmap it again for a moment. So the focus is set only on a viewable
  // window, under a trap, and set again until GTK reports the window active.
  bool viewable = false;
  bool refused = false;
  const bool active = iterate_until(
      [&] {
        if (gtk_window_is_active(window))
          return true;
        XWindowAttributes attributes{};
        gdk_x11_display_error_trap_push(display);
        viewable = XGetWindowAttributes(x, xid, &attributes) && attributes.map_state == IsViewable;
        if (viewable)
          XSetInputFocus(x, xid, RevertToParent, CurrentTime);
        refused = gdk_x11_display_error_trap_pop(display) != 0 && viewable;
        return false;
      },
      deadline);
  if (active)
    return ::testing::AssertionSuccess();
  if (!viewable) {
    // Where the server has the window: its state, and its parent's (a
    // manager's frame, or the root).
    XWindowAttributes own{}, parents{};
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    gdk_x11_display_error_trap_push(display);
    XGetWindowAttributes(x, xid, &own);
    if (XQueryTree(x, xid, &root, &parent, &children, &count) && children)
      XFree(children);
    if (parent)
      XGetWindowAttributes(x, parent, &parents);
    gdk_x11_display_error_trap_pop_ignored(display);
    return ::testing::AssertionFailure()
           << "the window never became viewable on the X server (its map state " << own.map_state
           << ", GTK mapped " << gtk_widget_get_mapped(GTK_WIDGET(window)) << "; parent "
           << (parent == root ? "the root" : "a frame") << ", map state " << parents.map_state
           << ")";
  }
  return ::testing::AssertionFailure() << "GTK never reported the window active"
                                       << (refused ? " (the server refused it the focus)" : "");
}

} // namespace vesk::test
