// The components step over the desktop's real input-method commands, run
// as an unprivileged user in a session of the test's own: Debian 12's IBus
// refusing KDE's type, and im-config refusing a hand-written .xinputrc on
// XFCE. The refusal's line and its Details stay on the step once the toast
// is gone; where the set-up cannot succeed on the machine (IBus that KWin
// cannot start) the user goes on, and a later start-up opens the main
// window.
#include "setup_install_fixture.hpp"
#include "user_session.hpp"

#include "app/application.hpp"
#include "app/main_window.hpp"
#include "diagnostics/system_collection.hpp"
#include "ui/diagnostics_page.hpp"
#include "ui/onboarding_window.hpp"
#include "app/startup_adapters.hpp"
#include "platform-core/product.hpp"
#include "platform/host_components.hpp"

#include <unistd.h>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs each command as the session's user, with only the session's
// variables and the request's own.
class SessionRunner final : public CommandRunner {
public:
  explicit SessionRunner(const UserSession& session) : session_(session) {}

  Task<CommandResult> run_command(CommandRequest request, CancellationToken token) override {
    std::vector<std::string> argv{request.executable};
    argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> variables;
    for (const auto& [name, value] : request.environment)
      variables.push_back(name + "=" + value);
    const std::vector<std::string> full = session_.command(argv, variables);
    CommandRequest wrapped;
    wrapped.executable = full.front();
    wrapped.arguments.assign(full.begin() + 1, full.end());
    wrapped.timeout = request.timeout;
    return inner_->run_command(std::move(wrapped), std::move(token));
  }

private:
  const UserSession& session_;
  std::shared_ptr<CommandRunner> inner_ = std::make_shared<SubprocessCommandRunner>();
};

// What the components read of the session: its home and configuration, the
// real commands, and the machine's own data, where the installed IBus keeps
// its desktop entries.
HostEnvironment session_environment(const UserSession& session) {
  HostEnvironment environment;
  environment.path_dirs = {"/usr/bin", "/bin"};
  environment.home_dir = session.home();
  environment.user_config_dir = session.home() / ".config";
  environment.system_config_dirs = {session.system_config_dir()};
  environment.data_dirs = {session.home() / ".local" / "share", "/usr/share"};
  return environment;
}

std::optional<ComponentStatus> status_in(const SetupAssessment& assessment,
                                         SetupComponent component) {
  for (const auto& [listed, status] : assessment)
    if (listed == component)
      return status;
  return std::nullopt;
}

class SetupInputMethodsTest : public SetupInstallTest {
protected:
  SetupInputMethodsTest() {
    // Everything of drupd's in place: only the input method is missing.
    for (const char* name : {"daemons", "vesk", "vesk-parakeet", "connected-vesk-parakeet"})
      put(name);
  }

  // A registered application built as the program builds it, under an id
  // of its own.
  static Ref<AdwApplication> registered_application() {
    static int started = 0;
    Ref<AdwApplication> application =
        build_application((std::string(application_id) + ".Test.InputMethods" +
                           std::to_string(++started) + ".p" + std::to_string(getpid()))
                              .c_str());
    ErrorSlot error;
    EXPECT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, error.out()));
    return application;
  }

  // The start-up's adapters (and every window's) over this machine and the
  // desktop's components.
  StartupHooks machine_hooks() {
    StartupHooks hooks;
    hooks.build_adapters = [this] {
      StartupAdapterOptions options;
      options.socket_path = drupd.socket_path();
      options.make_configurator = [this](std::shared_ptr<CommandRunner> runner,
                                         std::shared_ptr<DrupdClient> client) {
        return std::make_shared<SystemConfigurator>(vesk_config, std::move(runner),
                                                    std::move(client));
      };
      options.components = host_components;
      return build_startup_adapters(options);
    };
    return hooks;
  }

  // Whether a start-up of an application over this machine shows the main
  // window (and not the wizard).
  bool start_up_opens_the_main_window() {
    Ref<AdwApplication> application = registered_application();
    GApplication* app = G_APPLICATION(application.get());
    int main_windows = 0;
    int wizards = 0;
    StartupHooks hooks = machine_hooks();
    hooks.show_main_window = [&](GtkApplication*) { ++main_windows; };
    hooks.open_setup_wizard = [&](GtkApplication*, SetupAssessment) { ++wizards; };
    set_startup_hooks(app, std::move(hooks));
    g_signal_connect(app, "activate",
                     G_CALLBACK(+[](GApplication* a, gpointer) { on_activate(a); }), nullptr);
    g_application_activate(app);
    EXPECT_TRUE(iterate_until([&] { return main_windows + wizards > 0; }, 10s));
    EXPECT_TRUE(iterate_until([&] { return !startup_task_running(app); }));
    return main_windows == 1 && wizards == 0;
  }
};

TEST_F(SetupInputMethodsTest, ARefusalKeepsItsLineAndDetailsAndOnlyAnImpossibleOneLetsTheUserGoOn) {
  SKIP_WITHOUT_INPUT_METHOD_PACKAGES();
  const struct Case {
    const char* name;
    HostDesktop desktop;
    std::optional<std::string> xinputrc;
    ComponentStatus assessed; // the input method before the install
    std::string line;         // the step's warning once the toast is gone
    std::vector<std::string> report_parts;
    bool goes_on; // Next leads on, and a later start-up opens the main window
    const char* shots;
  } cases[] = {
      {"Debian 12's IBus on KDE",
       HostDesktop::Kde,
       std::nullopt,
       ComponentStatus::CannotSetUp,
       "Setting up the input method failed. This version of IBus cannot work with KDE Plasma "
       "on Wayland: select Next to go on without it, or log in to “Plasma (X11)”, where IBus "
       "works.",
       {"Executable: ibus\nArguments: start --type kde-wayland\n",
        "type argument must be \"direct\" or \"systemd\""},
       true,
       "failure-ibus-kde"},
      {"im-config on XFCE over a hand-written .xinputrc",
       HostDesktop::Xfce,
       "# My own input method, thank you.\nexport XMODIFIERS=@im=none\n",
       ComponentStatus::Missing,
       "Setting up the input method failed",
       {"Executable: im-config\n", "/.xinputrc is manually managed. Doing nothing."},
       false,
       "failure-im-config-xfce"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserSession session;
    if (c.xinputrc)
      session.write_home_file(".xinputrc", *c.xinputrc);
    host_components = std::make_shared<HostComponents>(
        c.desktop, std::make_shared<SessionRunner>(session), session_environment(session));
    const SetupAssessment assessment = assess();
    ASSERT_EQ(status_in(assessment, SetupComponent::InputMethod), c.assessed);
    std::shared_ptr<SetupWizard> wizard = open(assessment, fixed_language_lookup({"en_US"}));
    const std::size_t from = onboarding_lines().size();
    click_install(*wizard);
    ASSERT_TRUE(iterate_until([&] { return !busy(*wizard) && !toasts(*wizard).empty(); }, 30s));
    settle();
    EXPECT_THAT(lines_since(from), ::testing::Contains("desktop: enabling ibus"));
    EXPECT_THAT(toasts(*wizard), ElementsAre("Setting up the input method failed"));
    const std::string toast_report = report(*wizard);

    // Once the toast is gone, the step still says what failed, and its
    // Details open the toast's report.
    dismiss_toasts(*wizard);
    OnboardingComponents* page = wizard->components_step();
    EXPECT_EQ(status_text(*wizard), c.line);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(get_components_status_warning(page).get())));
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(get_components_status_details(page).get())));
    const std::string page_report = step_report(*wizard);
    EXPECT_EQ(page_report, toast_report);
    for (const std::string& part : c.report_parts)
      EXPECT_THAT(page_report, HasSubstr(part));
    EXPECT_EQ(read_install_button_text(page), "Install all components") << "it can be tried again";
    GtkWidget* next = GTK_WIDGET(get_onboarding_forward_button(wizard->onboarding_window()).get());
    EXPECT_EQ(gtk_widget_get_sensitive(next), c.goes_on);
    shoot_each_look(GTK_WINDOW(wizard->onboarding_window()), c.shots);

    if (c.goes_on) {
      // Next runs the set-up without the input method and leads on; the
      // next attempt took the failure's line away.
      click_next(*wizard);
      ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 30s));
      navigation_view_pop(get_onboarding_navigation(wizard->onboarding_window()).get());
      settle();
      EXPECT_NE(status_text(*wizard), c.line);
      EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(get_components_status_details(page).get())));
    }
    close(*wizard);
    EXPECT_EQ(start_up_opens_the_main_window(), c.goes_on);
  }
}

// Debian 12's IBus on KDE's Wayland session, never set up: the start-up
// opens the main window rather than the wizard, and its Diagnostics tab
// says that the input method needs attention and what to do instead, both
// at the top of the page and in the report. The window's facts are read on
// a worker thread from a KDE platform over the same session, as the
// program's own are read from the thread's platform.
TEST_F(SetupInputMethodsTest,
       AnInputMethodThatCannotBeSetUpIsShownNeedingAttentionInTheMainWindow) {
  SKIP_WITHOUT_INPUT_METHOD_PACKAGES();
  const std::string way_out =
      "This version of IBus cannot work with KDE Plasma on Wayland, so Vesk cannot type. Log in "
      "to “Plasma (X11)”, where IBus works.";
  UserSession session;
  host_components = std::make_shared<HostComponents>(
      HostDesktop::Kde, std::make_shared<SessionRunner>(session), session_environment(session));
  ASSERT_EQ(status_in(assess(), SetupComponent::InputMethod), ComponentStatus::CannotSetUp);

  Ref<AdwApplication> application = registered_application();
  GApplication* app = G_APPLICATION(application.get());
  StartupHooks hooks = machine_hooks();
  hooks.window_facts.system = [environment = session_environment(session)] {
    return collect_system_facts_in_thread([environment] {
      return std::make_shared<Platform>(
          PlatformProfile::Kde,
          std::make_shared<HostComponents>(
              HostDesktop::Kde, std::make_shared<SubprocessCommandRunner>(), environment),
          nullptr);
    });
  };
  set_startup_hooks(app, std::move(hooks));
  std::size_t wizards = 0;
  g_signal_connect(app, "window-added",
                   G_CALLBACK(+[](GtkApplication*, GtkWindow* window, std::size_t* count) {
                     if (VESK_IS_ONBOARDING_WINDOW(window))
                       ++*count;
                   }),
                   &wizards);
  on_activate(app);
  MainWindow* window = nullptr;
  ASSERT_TRUE(iterate_until(
      [&] {
        GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
        window = windows && VESK_IS_MAIN_WINDOW(windows->data) ? VESK_MAIN_WINDOW(windows->data)
                                                               : nullptr;
        return window != nullptr;
      },
      10s));
  EXPECT_EQ(wizards, 0u) << "the start-up opened the wizard";

  // The Diagnostics tab, once its facts are read.
  adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), "diagnostics");
  auto shown_page = [&]() -> DiagnosticsPage* {
    NavigationPage* page =
        navigation_view_get_visible_page(main_window_get_diagnostics_nav(window));
    return page && VESK_IS_DIAGNOSTICS_PAGE(page) ? VESK_DIAGNOSTICS_PAGE(page) : nullptr;
  };
  auto report = [&] {
    DiagnosticsPage* page = shown_page();
    if (!page)
      return std::string();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(diagnostics_page_get_report_view(page));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    GCharPtr text{gtk_text_buffer_get_text(buffer, &start, &end, FALSE)};
    return text.str();
  };
  EXPECT_TRUE(iterate_until(
      [&] {
        return report().find("Problems:") != std::string::npos &&
               report().find(way_out) != std::string::npos;
      },
      10s))
      << report();
  DiagnosticsPage* page = shown_page();
  ASSERT_NE(page, nullptr);
  AdwPreferencesGroup* group = diagnostics_page_get_setup_group(page);
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(group)));
  EXPECT_STREQ(adw_preferences_group_get_title(group), "No input method set up");
  const char* description = adw_preferences_group_get_description(group);
  EXPECT_EQ(std::string(description ? description : ""), way_out);
  shoot_each_look(GTK_WINDOW(window), "main-input-method-cannot-set-up");

  close_all_windows(GTK_APPLICATION(app));
  EXPECT_TRUE(iterate_until([&] { return !gtk_application_get_windows(GTK_APPLICATION(app)); }));
}

} // namespace
} // namespace vesk::test
