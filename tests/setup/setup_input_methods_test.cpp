// The components step over the desktop's real input-method commands, run
// as an unprivileged user in a session of the test's own: Debian 12's IBus
// refusing KDE's type, and im-config refusing a hand-written .xinputrc on
// XFCE. Wherever the set-up cannot succeed on the machine (those two, no
// im-config, the program run as root) the step says why and what the user
// can do, the user goes on, the last step and the main window say that
// dictation cannot type yet, and a later start-up opens the main window.
#include "setup_install_fixture.hpp"
#include "user_session.hpp"

#include "app/application.hpp"
#include "app/main_window.hpp"
#include "diagnostics/system_collection.hpp"
#include "ui/diagnostics_page.hpp"
#include "ui/onboarding_shortcut.hpp"
#include "ui/onboarding_window.hpp"
#include "ui/vesk_page.hpp"
#include "ui/balanced_label.hpp"
#include "app/startup_adapters.hpp"
#include "platform-core/product.hpp"
#include "platform/host_components.hpp"

#include <unistd.h>

#include <filesystem>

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
    // Everything of drupd's in place but the model, which a test adds where
    // only the input method is to be missing.
    for (const char* name : {"daemons", "vesk"})
      put(name);
  }

  void put_model() {
    put("vesk-parakeet");
    put("connected-vesk-parakeet");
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

// What stands in the way of the input method on this machine, and what the
// user is told about it.
struct Obstacle {
  const char* name;
  HostDesktop desktop;
  std::optional<std::string> xinputrc; // the home's, written before
  bool as_root = false;                // the program runs as root
  bool im_config = true;               // im-config is on PATH
  std::string advice;
};

const std::string kde_advice = "This version of IBus cannot work with KDE Plasma on Wayland. Log "
                               "in to “Plasma (X11)”, where IBus works.";
const std::string hand_written_advice =
    "im-config leaves ~/.xinputrc alone, as it did not write that file. Add the line “run_im "
    "ibus” to it, or remove it and set up Dictation again; then log out and back in.";
const std::string hand_written_xinputrc =
    "# My own input method, thank you.\nexport XMODIFIERS=@im=none\n";

const Obstacle every_obstacle[] = {
    {"kde", HostDesktop::Kde, std::nullopt, false, true, kde_advice},
    {"xfce-hand-written", HostDesktop::Xfce, hand_written_xinputrc, false, true,
     hand_written_advice},
    {"xfce-no-im-config", HostDesktop::Xfce, std::nullopt, false, false,
     "IBus is chosen with im-config, which is not installed. Install the “im-config” package, "
     "then set up Dictation again."},
    {"xfce-as-root", HostDesktop::Xfce, std::nullopt, true, true,
     "Vesk Settings runs as root, and im-config run as root would change the input method of "
     "every user. Run Vesk Settings as the user who dictates."},
    // im-config's own line naming another input method, in a file it did
    // not write.
    {"xfce-another-input-method", HostDesktop::Xfce, "run_im fcitx\n", false, true,
     hand_written_advice},
};

// The session's environment as `obstacle` makes it: without im-config, PATH
// holds IBus alone.
HostEnvironment obstacle_environment(const UserSession& session, const Obstacle& obstacle,
                                     const std::filesystem::path& ibus_only) {
  HostEnvironment environment = session_environment(session);
  environment.as_root = obstacle.as_root;
  if (!obstacle.im_config) {
    std::filesystem::create_directories(ibus_only);
    std::filesystem::create_symlink("/usr/bin/ibus-daemon", ibus_only / "ibus-daemon");
    environment.path_dirs = {ibus_only.string()};
  }
  return environment;
}

// Every way the input method's set-up cannot succeed here: before any
// attempt the step says why and what the user can do, offers no install
// that would fail the same way, and lets the user go on; the last step says
// that dictation cannot type yet beside its own texts; nothing is changed;
// and a later start-up opens the main window.
TEST_F(SetupInputMethodsTest, WhereTheInputMethodCannotBeSetUpTheStepsSayWhyAndTheUserGoesOn) {
  SKIP_WITHOUT_INPUT_METHOD_PACKAGES();
  put_model();
  for (const Obstacle& c : every_obstacle) {
    SCOPED_TRACE(c.name);
    UserSession session;
    if (c.xinputrc)
      session.write_home_file(".xinputrc", *c.xinputrc);
    host_components =
        std::make_shared<HostComponents>(c.desktop, std::make_shared<SessionRunner>(session),
                                         obstacle_environment(session, c, dir / c.name));
    const SetupAssessment assessment = assess();
    ASSERT_EQ(status_in(assessment, SetupComponent::InputMethod), ComponentStatus::CannotSetUp);
    std::shared_ptr<SetupWizard> wizard = open(assessment, fixed_language_lookup({"en_US"}));
    const std::size_t from = onboarding_lines().size();
    settle();
    const StepWidgets step = step_widgets(*wizard);
    EXPECT_FALSE(step.button_visible) << step;
    EXPECT_EQ(step.status, "The input method cannot be set up here. " + c.advice +
                               " Select Next to go on without it.");
    EXPECT_TRUE(step.warning);
    EXPECT_TRUE(step.next_sensitive);
    shoot_each_look(GTK_WINDOW(wizard->onboarding_window()),
                    (std::string("cannot-set-up-") + c.name).c_str());

    click_next(*wizard);
    ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 30s))
        << ::testing::PrintToString(lines_since(from));
    Ref<BalancedLabel> note = get_shortcut_typing_note(wizard->shortcut_step());
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(note.get())));
    EXPECT_EQ(std::string(balanced_label_get_label(note)),
              "Dictation cannot type yet. " + c.advice);
    shoot_each_look(GTK_WINDOW(wizard->onboarding_window()),
                    (std::string("shortcut-cannot-type-") + c.name).c_str());
    EXPECT_THAT(lines_since(from), ::testing::Not(::testing::Contains("desktop: enabling ibus")));
    close(*wizard);
    EXPECT_EQ(session.read_home_file(".xinputrc"), c.xinputrc) << "the home's file changed";
    EXPECT_TRUE(start_up_opens_the_main_window());
  }
}

// An install that puts another component in place still tries the input
// method: the real command's refusal keeps its line, which says why and
// what to do, and its Details, whose report shows the command's arguments;
// no install is offered again, and the user goes on.
TEST_F(SetupInputMethodsTest, ARefusalKeepsItsLineAndDetailsAndTheUserGoesOn) {
  SKIP_WITHOUT_INPUT_METHOD_PACKAGES();
  const struct Case {
    const Obstacle& obstacle;
    std::vector<std::string> report_parts;
    const char* shots;
  } cases[] = {
      {every_obstacle[0],
       {"Executable: ibus\nArguments: start --type kde-wayland\n",
        "type argument must be \"direct\" or \"systemd\""},
       "failure-ibus-kde"},
      {every_obstacle[1],
       {"Executable: im-config\nArguments: -n ibus\n",
        "/.xinputrc is manually managed. Doing nothing."},
       "failure-im-config-xfce"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obstacle.name);
    std::filesystem::remove(state / "vesk-parakeet");
    std::filesystem::remove(state / "connected-vesk-parakeet");
    UserSession session;
    if (c.obstacle.xinputrc)
      session.write_home_file(".xinputrc", *c.obstacle.xinputrc);
    host_components = std::make_shared<HostComponents>(
        c.obstacle.desktop, std::make_shared<SessionRunner>(session), session_environment(session));
    const SetupAssessment assessment = assess();
    ASSERT_EQ(status_in(assessment, SetupComponent::InputMethod), ComponentStatus::CannotSetUp);
    ASSERT_EQ(status_in(assessment, SetupComponent::Model), ComponentStatus::Missing);
    std::shared_ptr<SetupWizard> wizard = open(assessment, fixed_language_lookup({"en_US"}));
    const std::size_t from = onboarding_lines().size();
    click_install(*wizard);
    ASSERT_TRUE(iterate_until([&] { return !busy(*wizard) && !toasts(*wizard).empty(); }, 30s));
    settle();
    EXPECT_THAT(lines_since(from), ::testing::Contains("desktop: enabling ibus"));
    EXPECT_THAT(toasts(*wizard), ElementsAre("Setting up the input method failed"));
    const std::string toast_report = report(*wizard);

    // Once the toast is gone, the step still says what failed and why, and
    // its Details open the toast's report.
    dismiss_toasts(*wizard);
    OnboardingComponents* page = wizard->components_step();
    const StepWidgets step = step_widgets(*wizard);
    EXPECT_EQ(step.status, "Setting up the input method failed. " + c.obstacle.advice +
                               " Select Next to go on without it.");
    EXPECT_TRUE(step.warning);
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(get_components_status_details(page).get())));
    const std::string page_report = step_report(*wizard);
    EXPECT_EQ(page_report, toast_report);
    for (const std::string& part : c.report_parts)
      EXPECT_THAT(page_report, HasSubstr(part));
    EXPECT_FALSE(step.button_visible) << "it would fail the same way";
    EXPECT_TRUE(step.next_sensitive);
    shoot_each_look(GTK_WINDOW(wizard->onboarding_window()), c.shots);

    // Next runs the set-up without the input method and leads on; the next
    // attempt took the failure's line away.
    click_next(*wizard);
    ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 30s));
    navigation_view_pop(get_onboarding_navigation(wizard->onboarding_window()).get());
    settle();
    EXPECT_NE(status_text(*wizard), step.status);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(get_components_status_details(page).get())));
    close(*wizard);
    EXPECT_TRUE(start_up_opens_the_main_window());
  }
}

// Debian 12's IBus on KDE's Wayland session, and a hand-written .xinputrc on
// XFCE, never set up: the start-up opens the main window rather than the
// wizard; its Diagnostics tab says that the input method needs attention and
// what to do instead, both at the top of the page and in the report, and
// offers no set-up that would fail the same way; the General tab says that
// dictation cannot type yet, and why. The window's facts are read on a
// worker thread from a platform over the same session, as the program's own
// are read from the thread's platform.
TEST_F(SetupInputMethodsTest,
       AnInputMethodThatCannotBeSetUpIsShownNeedingAttentionInTheMainWindow) {
  SKIP_WITHOUT_INPUT_METHOD_PACKAGES();
  put_model();
  const struct Case {
    const Obstacle& obstacle;
    PlatformProfile profile;
  } cases[] = {{every_obstacle[0], PlatformProfile::Kde},
               {every_obstacle[1], PlatformProfile::Xfce},
               {every_obstacle[4], PlatformProfile::Xfce}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obstacle.name);
    const std::string way_out = "Dictation cannot type yet. " + c.obstacle.advice;
    UserSession session;
    if (c.obstacle.xinputrc)
      session.write_home_file(".xinputrc", *c.obstacle.xinputrc);
    const HostDesktop desktop = c.obstacle.desktop;
    host_components = std::make_shared<HostComponents>(
        desktop, std::make_shared<SessionRunner>(session), session_environment(session));
    ASSERT_EQ(status_in(assess(), SetupComponent::InputMethod), ComponentStatus::CannotSetUp);

    Ref<AdwApplication> application = registered_application();
    GApplication* app = G_APPLICATION(application.get());
    StartupHooks hooks = machine_hooks();
    hooks.window_facts.system = [environment = session_environment(session), desktop,
                                 profile = c.profile] {
      return collect_system_facts_in_thread([environment, desktop, profile] {
        return std::make_shared<Platform>(
            profile,
            std::make_shared<HostComponents>(desktop, std::make_shared<SubprocessCommandRunner>(),
                                             environment),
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

    // The General tab, once the facts are read: its first group.
    auto typing_group = [&]() -> VeskPage* {
      return VESK_VESK_PAGE(
          find_widget(GTK_WIDGET(window), [](GtkWidget* w) { return VESK_IS_VESK_PAGE(w); }));
    };
    EXPECT_TRUE(iterate_until(
        [&] {
          VeskPage* general = typing_group();
          return general &&
                 gtk_widget_get_mapped(GTK_WIDGET(vesk_page_typing_group(general).get()));
        },
        10s))
        << "the General tab does not say that dictation cannot type";
    if (VeskPage* general = typing_group()) {
      Ref<AdwActionRow> row = vesk_page_typing_row(general);
      EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.get())),
                   "Dictation cannot type yet");
      EXPECT_EQ(std::string(adw_action_row_get_subtitle(row.get())), c.obstacle.advice);
    }
    shoot_each_look(GTK_WINDOW(window),
                    (std::string("general-cannot-type-") + c.obstacle.name).c_str());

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
    // The set-up's status is read apart from the system's facts, and may
    // come after them.
    EXPECT_TRUE(iterate_until(
        [&] {
          return report().find("Problems:") != std::string::npos &&
                 report().find(way_out) != std::string::npos && shown_page() &&
                 gtk_widget_get_mapped(GTK_WIDGET(diagnostics_page_get_setup_group(shown_page())));
        },
        10s))
        << report();
    DiagnosticsPage* page = shown_page();
    ASSERT_NE(page, nullptr);
    AdwPreferencesGroup* group = diagnostics_page_get_setup_group(page);
    EXPECT_STREQ(adw_preferences_group_get_title(group), "No input method set up");
    const char* description = adw_preferences_group_get_description(group);
    EXPECT_EQ(std::string(description ? description : ""), way_out);
    // Neither the row nor its list's empty frame.
    GtkWidget* setup_row = GTK_WIDGET(diagnostics_page_get_setup_row(page));
    EXPECT_FALSE(gtk_widget_get_mapped(setup_row)) << "it offers a set-up that fails the same way";
    EXPECT_FALSE(gtk_widget_get_mapped(gtk_widget_get_parent(setup_row)));
    shoot_each_look(GTK_WINDOW(window),
                    (std::string("main-input-method-cannot-set-up-") + c.obstacle.name).c_str());

    close_all_windows(GTK_APPLICATION(app));
    EXPECT_TRUE(iterate_until([&] { return !gtk_application_get_windows(GTK_APPLICATION(app)); }));
  }
}

} // namespace
} // namespace vesk::test
