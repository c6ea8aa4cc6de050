// The application code run as a separate process, for what one process
// cannot show of itself: a second launch of a running application, and the
// theme name captured when the toolkit starts.
//
//   app-helper launch ID   builds the application under ID and runs it, as
//                          vesk-config does; prints "activated" when this
//                          process's own activation handler ran
//   app-helper theme NAME  starts the toolkit, sets gtk-theme-name to NAME,
//                          and prints the captured start-up name, the name
//                          the XSettings fallback uses and the current one
//   app-helper general ID  starts as vesk-config does (the settings
//                          environment captured and the shared keyfile
//                          protected first), shows the main window of an
//                          application registered under ID, lets it fill
//                          its tabs and prints what the General tab shows:
//                          the page's type, and for a status page its
//                          title, description and details
//   app-helper signals SOCKET MS
//                          starts as vesk-config does, over drupd on SOCKET,
//                          desktop components of none and a limit of MS
//                          milliseconds on the answer to a stop signal;
//                          prints "window shown" when the main window
//                          appears, "chose Whisper" once it has chosen
//                          Whisper in the General tab's chooser, "windows
//                          closed" when the last window is gone and "ended
//                          {status}" when the application has ended
//   app-helper desktop-key protects the settings keyfile as vesk-config does
//                          at start-up, then writes a GNOME media-keys key
//                          through GLib's default backend; prints
//                          "protected yes|no" and "written yes|no"
//   app-helper started-environment DIR
//                          starts as vesk-config does, then starts a program
//                          each way the application does: the command
//                          runner (DIR/show), pkexec and systemd-run (first
//                          on PATH) and the browser (the https handler);
//                          each writes its GSETTINGS_BACKEND into
//                          DIR/{runner,pkexec,systemd-run,browser}.seen.
//                          Prints "own {value}" (this process's variable
//                          after start-up; "(unset)" when unset) and,
//                          once all four are written, "started"
//   app-helper prompt DIR MS
//                          starts as vesk-config does, with a limit of MS
//                          milliseconds on the answer to a stop signal, and
//                          runs a privileged plan through pkexec (first on
//                          PATH) with DIR/apply as our own executable, held
//                          by the application; prints "quitting" when a
//                          stop signal asked it to quit and "plan ended"
//                          when the run ended
#include "adapters/client_settings.hpp"
#include "adapters/settings_file_backend.hpp"
#include "adapters/privileged_exchange.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "async/application_hold.hpp"
#include "platform/host_components.hpp"
#include "probes/main_loop_waits.hpp"
#include "ui/uri_launcher.hpp"
#include "ui/appearance.hpp"
#include "app/application.hpp"
#include "app/quit_on_signals.hpp"
#include "platform/xsettings_appearance.hpp"
#include "app/main_window.hpp"
#include "scripted_components.hpp"
#include "probes/window_driving.hpp"
#include "ui/vesk_page.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string shown(const std::optional<std::string>& name) {
  return name ? *name : "(none)";
}

int launch(const char* id) {
  vesk::start_toolkit();
  vesk::Ref<AdwApplication> application = vesk::build_application(id);
  g_signal_connect(application.get(), "activate", G_CALLBACK(+[](GApplication* app, gpointer) {
                     std::puts("activated");
                     std::fflush(stdout);
                     vesk::on_activate(app);
                   }),
                   nullptr);
  return g_application_run(G_APPLICATION(application.get()), 0, nullptr);
}

int theme(const char* name) {
  const bool started = vesk::start_toolkit();
  if (started)
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", name, nullptr);
  vesk::XsettingsAppearance fallback(std::nullopt);
  std::printf("started %s\ninitial %s\nfallback %s\ncurrent %s\ndark %s\n", started ? "yes" : "no",
              shown(vesk::initial_theme_name()).c_str(), shown(fallback.theme_name()).c_str(),
              shown(vesk::read_gtk_theme_name()).c_str(),
              started && fallback.appearance().prefer_dark ? "yes" : "no");
  return 0;
}

int general(const char* id) {
  vesk::EnvironmentLookup settings_environment = vesk::settings_environment_at_start();
  if (!vesk::start_toolkit())
    return 1;
  vesk::Ref<AdwApplication> application =
      vesk::build_application(id, std::move(settings_environment));
  if (!g_application_register(G_APPLICATION(application.get()), nullptr, nullptr))
    return 1;
  vesk::show_main_window(GTK_APPLICATION(application.get()),
                         vesk::main_window_services(G_APPLICATION(application.get())));
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application.get()));
  if (!windows)
    return 1;
  MainWindow* window = VESK_MAIN_WINDOW(windows->data);
  NavigationView* general = main_window_get_general_nav(window);
  NavigationPage* placeholder = navigation_view_get_visible_page(general);
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (navigation_view_get_visible_page(general) == placeholder &&
         g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  NavigationPage* page = navigation_view_get_visible_page(general);
  std::printf("page %s\n", page ? G_OBJECT_TYPE_NAME(page) : "(none)");
  if (page && VESK_IS_STATUS_PAGE(page)) {
    AdwStatusPage* status = status_page_get_status(VESK_STATUS_PAGE(page));
    std::printf("title %s\ndescription %s\n", adw_status_page_get_title(status),
                adw_status_page_get_description(status));
    GtkButton* button = status_page_get_details_button(VESK_STATUS_PAGE(page));
    if (button) {
      std::vector<std::string> title = vesk::label_texts(GTK_WIDGET(button));
      GtkWidget* details =
          gtk_revealer_get_child(status_page_get_details_revealer(VESK_STATUS_PAGE(page)));
      std::printf("%s %s\n", title.empty() ? "" : title.front().c_str(),
                  details && GTK_IS_LABEL(details) ? gtk_label_get_text(GTK_LABEL(details)) : "");
    }
  }
  std::fflush(stdout);
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}

void say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

// The General tab's chooser row titled `title` under `window`, or null.
GtkWidget* chooser_row(GtkWidget* window, const char* title) {
  GtkWidget* page = vesk::find_widget(window, [](GtkWidget* w) { return VESK_IS_VESK_PAGE(w); });
  if (!page)
    return nullptr;
  return vesk::find_widget(page, [title](GtkWidget* w) {
    return ADW_IS_ACTION_ROW(w) &&
           std::string_view(title) == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w));
  });
}

int signals(const char* socket, const char* limit_ms) {
  vesk::EnvironmentLookup settings_environment = vesk::settings_environment_at_start();
  if (!vesk::start_toolkit())
    return 1;
  const std::string id = "com.halvaren.Vesk.Config.Test.Signals.p" + std::to_string(getpid());
  vesk::Ref<AdwApplication> application =
      vesk::build_application(id.c_str(), std::move(settings_environment));
  GApplication* app = G_APPLICATION(application.get());
  vesk::StartupHooks hooks;
  hooks.build_adapters = [path = std::string(socket)] {
    vesk::StartupAdapterOptions options;
    options.socket_path = path;
    options.make_configurator = [](std::shared_ptr<vesk::CommandRunner> runner,
                                   std::shared_ptr<vesk::DrupdClient> client) {
      return std::make_shared<vesk::SystemConfigurator>(std::move(runner), std::move(client));
    };
    options.components = std::make_shared<vesk::test::ScriptedComponents>(
        std::vector<vesk::test::ScriptedComponents::Entry>{});
    return vesk::build_startup_adapters(options);
  };
  vesk::set_startup_hooks(app, std::move(hooks));
  g_signal_connect(app, "activate",
                   G_CALLBACK(+[](GApplication* a, gpointer) { vesk::on_activate(a); }), nullptr);
  g_signal_connect(app, "window-added",
                   G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer) {
                     if (VESK_IS_MAIN_WINDOW(window))
                       say("window shown");
                   }),
                   nullptr);
  g_signal_connect(app, "window-removed", G_CALLBACK(+[](GtkApplication* a, GtkWindow*, gpointer) {
                     if (!gtk_application_get_windows(a))
                       say("windows closed");
                   }),
                   nullptr);
  // Until the chooser offers Whisper (the window fills its tabs and reads
  // the models first): then choose it, once.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        GList* windows = gtk_application_get_windows(GTK_APPLICATION(data));
        GtkWidget* row = windows ? chooser_row(GTK_WIDGET(windows->data), "Whisper") : nullptr;
        if (!row)
          return G_SOURCE_CONTINUE;
        adw_action_row_activate(ADW_ACTION_ROW(row));
        say("chose Whisper");
        return G_SOURCE_REMOVE;
      },
      app);
  const vesk::QuitOnSignals stop(app, std::chrono::milliseconds(std::atoi(limit_ms)));
  const int status = g_application_run(app, 0, nullptr);
  std::printf("ended %d\n", status);
  std::fflush(stdout);
  return status;
}

int desktop_key() {
  const std::optional<std::string> refused =
      vesk::protect_shared_keyfile([](const char* name) -> std::optional<std::string> {
        const char* value = g_getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
      });
  const char* schema_id = "org.gnome.settings-daemon.plugins.media-keys";
  vesk::Ref<GSettingsSchema> schema = vesk::adopt(
      g_settings_schema_source_lookup(g_settings_schema_source_get_default(), schema_id, TRUE));
  if (!schema) {
    std::puts("no media-keys schema");
    return 1;
  }
  vesk::Ref<GSettings> settings = vesk::adopt(g_settings_new(schema_id));
  const char* paths[] = {"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk/",
                         nullptr};
  const bool written = g_settings_set_strv(settings, "custom-keybindings", paths);
  g_settings_sync();
  std::printf("protected %s\nwritten %s\n", refused ? "yes" : "no", written ? "yes" : "no");
  return 0;
}

std::string variable_text(const char* name) {
  const char* value = g_getenv(name);
  return value ? value : "(unset)";
}

vesk::Task<void> start_each_way(std::filesystem::path dir, bool* done) {
  std::shared_ptr<vesk::CommandRunner> runner = std::make_shared<vesk::SubprocessCommandRunner>();
  // Named locals, not built inside the co_awaits (see async/task.hpp).
  vesk::CommandRequest show{.executable = (dir / "show").string()};
  vesk::CancellationToken token;
  vesk::CommandResult shown = co_await runner->run_command(std::move(show), token);
  if (!shown)
    std::printf("runner: %s\n", shown.error().message().c_str());

  std::vector<vesk::CommandRequest> plan{{"drup", {"restart", "vesk"}}};
  std::string apply = (dir / "apply").string();
  vesk::PlanOutcome privileged = co_await vesk::run_privileged_plan(
      std::move(apply), runner, std::move(plan), vesk::PlanMode::Apply, token);
  if (!privileged)
    std::printf("pkexec: %s\n", privileged.error().error.message().c_str());

  vesk::HostEnvironment host;
  host.proc_dir = dir / "no-processes";
  host.home_dir = dir;
  host.user_config_dir = dir / "config";
  host.system_config_dirs = {dir / "xdg"};
  auto components = std::make_shared<vesk::HostComponents>(vesk::HostDesktop::Xfce, runner, host);
  auto started = co_await components->set_up(vesk::hud_host_component_id);
  if (!started)
    std::printf("systemd-run: %s %s\n", started.error().operation.c_str(),
                started.error().message.c_str());

  std::string address = "https://example.invalid/issues/new";
  auto launched = co_await vesk::launch_uri(nullptr, std::move(address));
  if (!launched)
    std::printf("browser: %s\n", launched.error().message.c_str());
  std::fflush(stdout);
  *done = true;
}

int started_environment(const char* dir_text) {
  const std::filesystem::path dir = dir_text;
  // The capture is dropped: nothing here opens the settings.
  (void)vesk::settings_environment_at_start();
  std::printf("own %s\n", variable_text("GSETTINGS_BACKEND").c_str());
  std::fflush(stdout);
  if (!vesk::start_toolkit())
    return 1;
  bool done = false;
  vesk::TaskScope scope;
  scope.spawn(start_each_way(dir, &done));
  // The browser is started, not waited for: its file comes after the launch.
  const bool written = vesk::iterate_until(
      [&] {
        if (!done)
          return false;
        for (const char* way : {"runner", "pkexec", "systemd-run", "browser"})
          if (!std::filesystem::exists(dir / (std::string(way) + ".seen")))
            return false;
        return true;
      },
      std::chrono::seconds(60));
  if (written)
    say("started");
  return written ? 0 : 1;
}

vesk::Task<void> run_held_plan([[maybe_unused]] vesk::ApplicationHold hold,
                               std::string own_executable) {
  // Named locals, not built inside the co_await (see async/task.hpp).
  std::shared_ptr<vesk::CommandRunner> runner = std::make_shared<vesk::SubprocessCommandRunner>();
  std::vector<vesk::CommandRequest> plan{{"drup", {"restart", "vesk"}}};
  vesk::CancellationToken token;
  vesk::PlanOutcome outcome = co_await vesk::run_privileged_plan(
      std::move(own_executable), std::move(runner), std::move(plan), vesk::PlanMode::Apply, token);
  (void)outcome;
  say("plan ended");
}

int prompt(const char* dir_text, const char* limit_ms) {
  vesk::EnvironmentLookup settings_environment = vesk::settings_environment_at_start();
  if (!vesk::start_toolkit())
    return 1;
  const std::string id = "com.halvaren.Vesk.Config.Test.Prompt.p" + std::to_string(getpid());
  vesk::Ref<AdwApplication> application =
      vesk::build_application(id.c_str(), std::move(settings_environment));
  GApplication* app = G_APPLICATION(application.get());
  g_signal_connect(g_action_map_lookup_action(G_ACTION_MAP(app), "quit"), "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) { say("quitting"); }),
                   nullptr);
  static std::string own_executable;
  own_executable = (std::filesystem::path(dir_text) / "apply").string();
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* a, gpointer) {
                     // Work that outlives its window, as a model setting's
                     // apply: in the application's scope, holding it.
                     vesk::object_tasks(a).spawn(
                         run_held_plan(vesk::ApplicationHold(a), own_executable));
                   }),
                   nullptr);
  const vesk::QuitOnSignals stop(app, std::chrono::milliseconds(std::atoi(limit_ms)));
  return g_application_run(app, 0, nullptr);
}

} // namespace

int main(int argc, char** argv) {
  // As the program does, before anything uses GSettings.
  vesk::use_settings_file_backend();
  if (argc == 3 && std::strcmp(argv[1], "launch") == 0)
    return launch(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "theme") == 0)
    return theme(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "general") == 0)
    return general(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "desktop-key") == 0)
    return desktop_key();
  if (argc == 4 && std::strcmp(argv[1], "signals") == 0)
    return signals(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "started-environment") == 0)
    return started_environment(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "prompt") == 0)
    return prompt(argv[2], argv[3]);
  std::fputs("usage: app-helper launch ID | theme NAME | general ID | signals SOCKET MS | "
             "desktop-key | started-environment DIR | prompt DIR MS\n",
             stderr);
  return 2;
}
