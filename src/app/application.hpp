// The settings application: the probe dispatch, the application object with
// its actions and accelerators, activation, the start-up task that decides
// between the main window and the set-up wizard, About and quitting.
#pragma once

#include "adapters/client_settings.hpp"
#include "app/main_window.hpp"
#include "app/startup_adapters.hpp"
#include "async/task.hpp"
#include "platform-core/glib_ptr.hpp"
#include "setup/setup_assessment.hpp"

#include <adwaita.h>

#include <functional>
#include <optional>
#include <span>

G_BEGIN_DECLS

// The application object build_application makes: it owns its start-up
// hooks and knows whether a start-up task holds it.
#define VESK_TYPE_APPLICATION (vesk_application_get_type())
G_DECLARE_FINAL_TYPE(VeskApplication, vesk_application, VESK, APPLICATION, AdwApplication)

G_END_DECLS

namespace vesk {

// One probe variable and the probe it runs.
struct ProbeEntry {
  const char* variable;
  int (*run)();
};

// The probes requested_probe examines, in order: the program registers its
// own before run_application (probe_entries); none until then. The entries
// must outlive every later call. Main thread.
void register_probes(std::span<const ProbeEntry> probes);

// Whether a probe variable's value asks for its probe: exactly "1", or four
// bytes that read "true" ignoring ASCII case. Null (unset) is not set.
bool probe_variable_is_set(const char* value);

// Reads one environment variable: its value, or null when unset.
using ProbeVariableLookup = std::function<const char*(const char*)>;

// The entry of the first registered probe whose variable is set, or null.
const ProbeEntry* requested_probe(const ProbeVariableLookup& lookup);

// What vesk-config does without an option: runs the first requested probe
// and gives its result, or else captures the settings environment, protects
// the shared keyfile, starts the toolkit, builds the application under
// application_id and runs it with an empty argument list, with SIGTERM,
// SIGINT and SIGHUP quitting it (QuitOnSignals) while it runs. Returns the
// exit status. When the toolkit cannot start (no display, or one that does
// not answer) it prints no_display_message on standard error and gives 1
// before anything of the application is built. Main thread.
int run_application();

// "vesk-config: cannot open display: " and the display variables that are
// set ("WAYLAND_DISPLAY=wayland-0, DISPLAY=:5"), or "neither WAYLAND_DISPLAY
// nor DISPLAY is set". Pure.
std::string no_display_message(const ProbeVariableLookup& lookup);

// What run_application does to the settings before the toolkit starts:
// captures the settings environment (capture_settings_environment), then
// protects the shared keyfile over it (protect_shared_keyfile, which may
// change GSETTINGS_BACKEND), and gives the capture, over which the
// application's settings stores are to open. Main thread, before anything
// in the process has used GSettings.
EnvironmentLookup settings_environment_at_start();

// Registers the resource bundle and initialises GTK; when that works the
// toolkit's theme name is captured as the initial one (once per process).
// A failure is dropped without a message. Gives whether GTK started.
bool start_toolkit();

// A new application (a VeskApplication) with `id`, default flags, the actions "quit"
// (close_all_windows) and "about" (show_about), and the accelerators
// "<Control>w" window.close, "<Control>q" app.quit and "<Control>r"
// win.refresh. Its settings stores open the keyfile `settings_environment`
// names (capture_settings_environment); none: a capture of this process's
// environment as it is now. Connects no "activate" handler. Main thread.
Ref<AdwApplication>
build_application(const char* id,
                  std::optional<EnvironmentLookup> settings_environment = std::nullopt);

// The environment `application` opens its settings stores over (the main
// window's, its persistence worker's and the wizards'); for an application
// build_application did not make, a capture of this process's environment.
EnvironmentLookup application_settings_environment(GApplication* application);

// The "activate" handler: while the start-up wizard's set-up run holds the
// application's gate and no main window is open, shows the main window
// (show_main_window over main_window_services), which shows the run under
// way; otherwise presents the active window when there is one; does
// nothing while a start-up task runs (its window will be presented);
// otherwise sets the default window icon, holds the application and starts
// the start-up task in the application's own task scope (object_tasks of the
// application, which is application_tasks() for the program's one
// application: the scope of work that may outlive a window).
void on_activate(GApplication* application);

// What a start-up task builds and whom it hands the assessment to. Each
// empty member stands for the program's own (build_startup_adapters,
// show_main_window over main_window_services, open_setup_wizard); tests
// replace them.
struct StartupHooks {
  std::function<StartupAdapters()> build_adapters;
  // Each window's own adapters, the main window's and the start-up
  // wizard's (window_adapters); none: those of build_adapters, or the
  // program's.
  std::function<StartupAdapters()> build_window_adapters;
  // Where each main window's Diagnostics tab gathers its facts; empty ones
  // are the machine's own.
  FactSources window_facts;
  std::function<void(GtkApplication*)> show_main_window;
  std::function<void(GtkApplication*, SetupAssessment)> open_setup_wizard;
};

// The adapters `application` gives each window it opens, a main window or
// the start-up wizard, apart from the start-up task's: the
// build_window_adapters hook when one is set, else the build_adapters hook,
// else build_startup_adapters() (tests and probes put their stand-ins
// there). Builds them now; starts no work. Main thread.
StartupAdapters window_adapters(GApplication* application);

// What `application` gives a main window it shows: window_adapters,
// open_window_settings and open_shared_settings_store over
// application_settings_environment, the application's long operation and
// the window_facts hook. Builds the adapters now; starts no work. Main
// thread.
MainWindowServices main_window_services(GApplication* application);

// The long operation every main window of `application` shares, with its
// gate: created with the application, it lasts as long as the application
// and the work that holds it. None for an application build_application
// did not make. Main thread.
std::shared_ptr<OperationTracker> application_operations(GApplication* application);

// Replaces the hooks of `application`'s later start-up tasks; the
// application must be one build_application made.
void set_startup_hooks(GApplication* application, StartupHooks hooks);

// The start-up task: holds the application (released when the task ends or
// is dropped, even before it started), builds the adapters, awaits
// inspect_setup, drops the adapters, then opens the main window when the
// set-up is complete and the set-up wizard with the assessment otherwise.
// Shows nothing before the assessment has answered. A quit before that
// (close_all_windows) ends the task at once, the assessment dropped and
// nothing shown. To be spawned into the application's task scope; main
// thread.
Task<void> run_startup_task(GtkApplication* application);

// Whether a start-up task of `application` holds it now.
bool startup_task_running(GApplication* application);

// The body of app.quit: ends a start-up task that has not shown its window
// yet (see run_startup_task), then asks every window of the application to
// close, in the order the application lists them; a window may refuse.
// Never quits the application itself: it ends when no window and no hold
// remain.
void close_all_windows(GtkApplication* application);

// Presents the About window over the active window (on its own without one).
void show_about(GtkApplication* application);

} // namespace vesk
