// The application object, its activation and the start-up task.
#include "app/application.hpp"

#include "adapters/client_settings.hpp"
#include "adapters/settings_file_backend.hpp"
#include "ui/appearance.hpp"
#include "platform-core/product.hpp"
#include "app/setup_wizard_entry.hpp"
#include "app/main_window.hpp"
#include "app/quit_on_signals.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/visible_dialog.hpp"
#include "platform-core/text.hpp"

#include <glib/gi18n-lib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace vesk {
namespace {

// The probes the program registered; main thread.
std::span<const ProbeEntry> registered_probes;

} // namespace
} // namespace vesk

namespace {

// What the application owns besides GTK's own state.
struct ApplicationPrivate {
  vesk::StartupHooks hooks;     // for later start-up tasks
  bool startup_running = false; // while a start-up task holds the application
  // The variables that name the settings keyfile, as the user gave them.
  vesk::EnvironmentLookup settings_environment;
  // Set by a quit while the start-up task runs, which then shows nothing;
  // the waker resumes that task to give up (none while no task waits).
  bool startup_given_up = false;
  std::optional<vesk::Waker> startup_waker;
  // The one long operation of all its windows and wizards: a switch, an
  // apply, a set-up run or a set-up plan outlives the window that started
  // it, and the next window must see it.
  std::shared_ptr<vesk::OperationTracker> operations = std::make_shared<vesk::OperationTracker>();
};

} // namespace

struct _VeskApplication {
  AdwApplication parent_instance;
  ApplicationPrivate* p;
};

G_DEFINE_FINAL_TYPE(VeskApplication, vesk_application, ADW_TYPE_APPLICATION)

static void vesk_application_finalize(GObject* object) {
  delete VESK_APPLICATION(object)->p;
  G_OBJECT_CLASS(vesk_application_parent_class)->finalize(object);
}

static void vesk_application_class_init(VeskApplicationClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vesk_application_finalize;
}

static void vesk_application_init(VeskApplication* application) {
  application->p = new ApplicationPrivate();
}

namespace vesk {
namespace {

// The application's own state; none for another application class.
ApplicationPrivate* private_of(GApplication* application) {
  return VESK_IS_APPLICATION(application) ? VESK_APPLICATION(application)->p : nullptr;
}

StartupHooks hooks_of(GApplication* application) {
  const ApplicationPrivate* p = private_of(application);
  return p ? p->hooks : StartupHooks{};
}

void mark_startup_running(GApplication* application, bool running) {
  if (ApplicationPrivate* p = private_of(application)) {
    p->startup_running = running;
    p->startup_given_up = false;
    p->startup_waker.reset();
  }
}

bool startup_given_up(GApplication* application) {
  const ApplicationPrivate* p = private_of(application);
  return p && p->startup_given_up;
}

// Ends a start-up task that has not shown its window yet: it gives up its
// assessment and shows nothing, and its hold goes with it.
void give_up_startup(GApplication* application) {
  ApplicationPrivate* p = private_of(application);
  if (!p || !p->startup_running)
    return;
  p->startup_given_up = true;
  if (p->startup_waker)
    p->startup_waker->wake();
}

// The start-up task's hold on the application, tied to the task's frame:
// whether the task ends, is dropped midway or is dropped before it started,
// destroying the frame lets go. It keeps only a weak reference, so an
// application that is already gone is left alone.
class StartupHold {
public:
  explicit StartupHold(GApplication* application) : application_(application) {
    g_application_hold(application);
    mark_startup_running(application, true);
  }
  StartupHold(StartupHold&& other) noexcept
      : application_(std::move(other.application_)), active_(std::exchange(other.active_, false)) {}
  StartupHold(const StartupHold&) = delete;
  StartupHold& operator=(const StartupHold&) = delete;
  StartupHold& operator=(StartupHold&&) = delete;
  ~StartupHold() {
    if (!active_)
      return;
    if (Ref<GApplication> application = application_.get()) {
      mark_startup_running(application.get(), false);
      g_application_release(application);
    }
  }

private:
  WeakRef<GApplication> application_;
  bool active_ = true;
};

// Builds the adapters, awaits the assessment over them, drops them, then
// hands the assessment over and wakes its waiter.
Task<void> assess_into(StartupHooks hooks, std::shared_ptr<std::optional<SetupAssessment>> result,
                       Waker waker) {
  StartupAdapters adapters =
      hooks.build_adapters ? hooks.build_adapters() : build_startup_adapters();
  SetupAssessment assessment =
      co_await inspect_setup(adapters.backend, adapters.configurator, adapters.components);
  adapters = {};
  result->emplace(std::move(assessment));
  waker.wake();
}

// Runs in the application's own task scope, which holds the application
// during each resumption, so the plain pointer stays good.
// `hold` lets go when the frame is destroyed. The assessment runs in a scope
// of this frame's own, so that a quit meanwhile drops it (and the drupd
// requests it waits for) and the task ends at once, showing nothing.
Task<void> startup_task(GtkApplication* application, [[maybe_unused]] StartupHold hold) {
  GApplication* app = G_APPLICATION(application);
  const StartupHooks hooks = hooks_of(app);
  auto result = std::make_shared<std::optional<SetupAssessment>>();
  WakeSlot slot;
  TaskScope assessing;
  assessing.spawn(assess_into(hooks, result, slot.waker()));
  if (ApplicationPrivate* p = private_of(app))
    p->startup_waker = slot.waker();
  while (!*result && !startup_given_up(app))
    co_await slot.park();
  if (startup_given_up(app))
    co_return;
  SetupAssessment assessment = std::move(**result);
  if (is_setup_complete(assessment)) {
    if (hooks.show_main_window)
      hooks.show_main_window(application);
    else
      show_main_window(application, main_window_services(G_APPLICATION(application)));
  } else if (hooks.open_setup_wizard) {
    hooks.open_setup_wizard(application, std::move(assessment));
  } else {
    open_setup_wizard(application, std::move(assessment));
  }
}

void activate_quit(GSimpleAction*, GVariant*, gpointer application) {
  close_all_windows(GTK_APPLICATION(application));
}

void activate_about(GSimpleAction*, GVariant*, gpointer application) {
  show_about(GTK_APPLICATION(application));
}

void set_accels(GtkApplication* application, const char* action, const char* accel) {
  const char* accels[] = {accel, nullptr};
  gtk_application_set_accels_for_action(application, action, accels);
}

void on_activate_signal(GApplication* application, gpointer) {
  on_activate(application);
}

// Whether a set-up run holds the application's gate while no main window is
// open: the start-up wizard's run (one opened from a main window has it).
// Not its set-up plan: then the set-up is not complete, and a launch opens a
// wizard, whose Install the plan's hold refuses.
bool setup_run_without_main_window(GtkApplication* application) {
  const ApplicationPrivate* p = private_of(G_APPLICATION(application));
  if (!p || p->operations->running_kind() != OperationKind::SetUpRun)
    return false;
  for (GList* item = gtk_application_get_windows(application); item; item = item->next)
    if (VESK_IS_MAIN_WINDOW(item->data))
      return false;
  return true;
}

} // namespace

void register_probes(std::span<const ProbeEntry> probes) {
  registered_probes = probes;
}

bool probe_variable_is_set(const char* value) {
  if (!value)
    return false;
  const std::string_view bytes(value);
  if (bytes == "1")
    return true;
  return bytes.size() == 4 && g_ascii_strncasecmp(value, "true", 4) == 0;
}

const ProbeEntry* requested_probe(const ProbeVariableLookup& lookup) {
  for (const ProbeEntry& entry : registered_probes)
    if (probe_variable_is_set(lookup(entry.variable)))
      return &entry;
  return nullptr;
}

std::string no_display_message(const ProbeVariableLookup& lookup) {
  std::string named;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = lookup(variable);
    if (!value || !*value)
      continue;
    named += (named.empty() ? "" : ", ") + std::string(variable) + "=" + utf8_lossy(value);
  }
  if (named.empty())
    named = "neither WAYLAND_DISPLAY nor DISPLAY is set";
  return "vesk-config: cannot open display: " + named;
}

int run_application() {
  // Before any probe or window touches GSettings: every keyfile setting this
  // process writes, its own and the desktop's, is written whole or not at
  // all.
  use_settings_file_backend();
  const ProbeVariableLookup environment = [](const char* name) { return g_getenv(name); };
  if (const ProbeEntry* probe = requested_probe(environment))
    return probe->run();
  EnvironmentLookup settings_environment = settings_environment_at_start();
  // GTK 4.8 counts a failed start as started: an application run after it
  // would build its first window on no display and crash.
  if (!start_toolkit()) {
    const std::string line = no_display_message(environment) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  Ref<AdwApplication> application =
      build_application(application_id, std::move(settings_environment));
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate_signal), nullptr);
  const QuitOnSignals signals(G_APPLICATION(application.get()));
  // No argument at all, not even the program's name: the toolkit sees no option.
  return g_application_run(G_APPLICATION(application.get()), 0, nullptr);
}

EnvironmentLookup settings_environment_at_start() {
  // Taken before the protection below changes GSETTINGS_BACKEND: every
  // settings store of the run opens the keyfile the user's environment
  // names, and refuses it while it does not read.
  EnvironmentLookup settings_environment = capture_settings_environment(process_environment());
  // Before GSettings is used at all: the settings store itself refuses the
  // file, and the main window says why.
  protect_shared_keyfile(settings_environment);
  return settings_environment;
}

bool start_toolkit() {
  ensure_ui_resources();
  if (!gtk_init_check())
    return false;
  capture_initial_theme_name();
  return true;
}

Ref<AdwApplication> build_application(const char* id,
                                      std::optional<EnvironmentLookup> settings_environment) {
  Ref<AdwApplication> application = adopt(ADW_APPLICATION(g_object_new(
      VESK_TYPE_APPLICATION, "application-id", id, "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr)));
  VESK_APPLICATION(application.get())->p->settings_environment =
      settings_environment ? std::move(*settings_environment)
                           : capture_settings_environment(process_environment());
  GtkApplication* gtk_application = GTK_APPLICATION(application.get());
  set_accels(gtk_application, "window.close", "<Control>w");
  const GActionEntry actions[] = {
      {"quit", activate_quit, nullptr, nullptr, nullptr, {}},
      {"about", activate_about, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(gtk_application), actions, G_N_ELEMENTS(actions),
                                  gtk_application);
  set_accels(gtk_application, "app.quit", "<Control>q");
  set_accels(gtk_application, "win.refresh", "<Control>r");
  return application;
}

void on_activate(GApplication* application) {
  ensure_ui_resources();
  GtkApplication* gtk_application = GTK_APPLICATION(application);
  // A launch while the start-up wizard sets up dictation: the wizard keeps
  // its run, and the main window opens beside it, showing the run under way
  // and refusing every other change until it ends.
  if (setup_run_without_main_window(gtk_application)) {
    show_main_window(gtk_application, main_window_services(application));
    return;
  }
  if (GtkWindow* window = gtk_application_get_active_window(gtk_application)) {
    gtk_window_present(window);
    return;
  }
  // A second launch while the first start-up task runs: that task opens the
  // one window. A second task would open a second window or wizard, with
  // its own adapters, operation gate and privileged prompts.
  if (startup_task_running(application))
    return;
  gtk_window_set_default_icon_name(application_id);
  // The application owns the task: each resumption holds it, and its
  // dispose at the end of the run cancels whatever is left.
  object_tasks(application).spawn(run_startup_task(gtk_application));
}

void set_startup_hooks(GApplication* application, StartupHooks hooks) {
  ApplicationPrivate* p = private_of(application);
  if (!p) {
    std::fputs("start-up hooks set on an application build_application did not make\n", stderr);
    std::abort();
  }
  p->hooks = std::move(hooks);
}

StartupAdapters window_adapters(GApplication* application) {
  const StartupHooks hooks = hooks_of(application);
  if (hooks.build_window_adapters)
    return hooks.build_window_adapters();
  return hooks.build_adapters ? hooks.build_adapters() : build_startup_adapters();
}

MainWindowServices main_window_services(GApplication* application) {
  MainWindowServices services;
  services.adapters = window_adapters(application);
  const EnvironmentLookup environment = application_settings_environment(application);
  services.open_settings = [environment] { return open_window_settings(environment); };
  services.open_shared_settings = [environment] { return open_shared_settings_store(environment); };
  services.operations = application_operations(application);
  services.lasting_tasks = &object_tasks(application);
  services.facts = hooks_of(application).window_facts;
  return services;
}

EnvironmentLookup application_settings_environment(GApplication* application) {
  const ApplicationPrivate* p = private_of(application);
  return p ? p->settings_environment : capture_settings_environment(process_environment());
}

std::shared_ptr<OperationTracker> application_operations(GApplication* application) {
  const ApplicationPrivate* p = private_of(application);
  return p ? p->operations : nullptr;
}

Task<void> run_startup_task(GtkApplication* application) {
  // Held now, not when the task first runs, so that a task dropped before
  // its start still lets go.
  return startup_task(application, StartupHold(G_APPLICATION(application)));
}

bool startup_task_running(GApplication* application) {
  const ApplicationPrivate* p = private_of(application);
  return p && p->startup_running;
}

void close_all_windows(GtkApplication* application) {
  give_up_startup(G_APPLICATION(application));
  // A copy first: closing a window changes the application's list.
  const std::vector<Ref<GtkWindow>> windows =
      collect_object_list<GtkWindow>(gtk_application_get_windows(application));
  for (const Ref<GtkWindow>& window : windows)
    gtk_window_close(window);
}

void show_about(GtkApplication* application) {
  GtkWidget* about = adw_about_window_new();
  AdwAboutWindow* window = ADW_ABOUT_WINDOW(about);
  adw_about_window_set_application_name(window, _("Vesk Settings"));
  adw_about_window_set_application_icon(window, application_id);
  adw_about_window_set_developer_name(window, developer_name);
  adw_about_window_set_version(window, VESK_VERSION);
  adw_about_window_set_website(window, website);
  adw_about_window_set_copyright(window, copyright);
  // Untranslated, the message is its own id: there are no translators to name.
  const char* credits = _("translator-credits");
  if (std::strcmp(credits, "translator-credits") != 0)
    adw_about_window_set_translator_credits(window, credits);
  GtkWindow* parent = gtk_application_get_active_window(application);
  present_dialog(GTK_WINDOW(about), parent ? GTK_WIDGET(parent) : nullptr);
}

} // namespace vesk
