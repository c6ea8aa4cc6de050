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

  // Whether a start-up of an application over this machine shows the main
  // window (and not the wizard).
  bool start_up_opens_the_main_window() {
    static int started = 0;
    Ref<AdwApplication> application =
        build_application((std::string(application_id) + ".Test.InputMethods" +
                           std::to_string(++started) + ".p" + std::to_string(getpid()))
                              .c_str());
    GApplication* app = G_APPLICATION(application.get());
    ErrorSlot error;
    EXPECT_TRUE(g_application_register(app, nullptr, error.out()));
    int main_windows = 0;
    int wizards = 0;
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

} // namespace
} // namespace vesk::test
