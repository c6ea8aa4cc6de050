// The application object: its actions and accelerators, quitting, About,
// the start-up task's hand-off and hold, and single-instance activation.
#include "adapters/system_configurator.hpp"
#include "app/application.hpp"
#include "platform-core/product.hpp"
#include "child_process.hpp"
#include "fake_drupd.hpp"
#include "log_checks.hpp"
#include "probes/probe_adapters.hpp"
#include "scripted_components.hpp"
#include "thread_gate.hpp"
#include "app/main_window.hpp"
#include "ui/visible_dialog.hpp"
#include "ui_test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace vesk::test {
namespace {

using Kind = DesktopComponentStatus::Kind;

// The process id keeps test processes that share a session bus from taking each other's
// application id, and the name does the same for tests within one process. Process 4711 with the
// name "quit" gets application_id followed by ".Test.quit.p4711"; the "p" is needed because no
// element of an application id may begin with a digit.
std::string test_id(const std::string& name) {
  return std::string(application_id) + ".Test." + name + ".p" + std::to_string(getpid());
}

// Registers without running the main loop, which emits GApplication's startup signal and makes
// this process the primary instance. A failed registration fails the test but still returns the
// application, so the caller's own checks run on.
Ref<AdwApplication> registered_application(const std::string& name) {
  Ref<AdwApplication> application = build_application(test_id(name).c_str());
  ErrorSlot error;
  EXPECT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, error.out()));
  return application;
}

// Copies the strings because the list is freed when this returns. An action without accelerators
// gives an empty vector.
std::vector<std::string> accels(GtkApplication* application, const char* action) {
  std::vector<std::string> found;
  StrvPtr list(gtk_application_get_accels_for_action(application, action));
  for (char** a = list.get(); a && *a; ++a)
    found.emplace_back(*a);
  return found;
}

// GTK owns the list, so it is walked and not freed. The result is a snapshot: windows opened or
// closed afterwards need a new call.
std::vector<Ref<GtkWindow>> windows_of(GtkApplication* application) {
  std::vector<Ref<GtkWindow>> windows;
  for (GList* item = gtk_application_get_windows(application); item; item = item->next)
    windows.push_back(retain(GTK_WINDOW(item->data)));
  return windows;
}

// drupd's three answers of an assessment.
void answer_assessment(FakeDrupd& drupd, bool vesk_installed) {
  // The order of the pushes is the order in which the assessment asks: features, installed
  // packages, slots. Swapping two of them would hand a request the wrong document.
  drupd.push(sync_reply(R"({"features":{"user-daemons":{"enabled":true}}})"));
  drupd.push(sync_reply(vesk_installed ? R"([{"name":"vesk","version":"1.2.3"}])"
                                       : R"([{"name":"vesk-parakeet","version":"0.1.0"}])"));
  // This reply does not depend on vesk_installed, so a missing daemon package leaves the model
  // ready, as the wizard expected for that case shows.
  drupd.push(sync_reply(R"({"slots":[{"drup":"vesk-parakeet","slot":"provider","interface":)"
                        R"("content","attrs":{"content":"inference-provider"}}]})"));
}

// Just the desktop components are scripted here. The drupd client and the configurator are the
// program's own, so an assessment in these tests really travels over the fake's socket.
StartupAdapters adapters_over(const FakeDrupd& drupd,
                              std::shared_ptr<DesktopComponents> components) {
  StartupAdapterOptions options;
  options.socket_path = drupd.socket_path();
  options.make_configurator = [](std::shared_ptr<CommandRunner> runner,
                                 std::shared_ptr<DrupdClient> client) {
    return std::make_shared<SystemConfigurator>(std::move(runner), std::move(client));
  };
  options.components = std::move(components);
  return build_startup_adapters(options);
}

// What the start-up task handed its assessment to.
struct Handoff {
  // Counts start-up tasks in effect, since each one that gets going builds its adapters through
  // the hook.
  int adapters_built = 0;
  int main_windows = 0;
  std::vector<SetupAssessment> wizards;
  // Set if the application already had a window at the moment of a hand-off.
  bool window_existed_before = false;
};

// Replaces the start-up's outward steps with recorders. The hooks keep references to drupd and
// handoff, so both must outlive the start-up task, while components is shared by pointer. The
// recorders open no window, so under g_application_run nothing keeps the application alive once
// the start-up task lets go.
void record_handoff(GApplication* application, const FakeDrupd& drupd,
                    std::shared_ptr<DesktopComponents> components, Handoff& handoff) {
  StartupHooks hooks;
  hooks.build_adapters = [&drupd, components, &handoff] {
    ++handoff.adapters_built;
    return adapters_over(drupd, components);
  };
  hooks.build_window_adapters = [] { return probe_machine_adapters(new_probe_machine()); };
  hooks.show_main_window = [&handoff](GtkApplication* app) {
    // Or-ed with the earlier value so that a later hand-off without windows cannot clear what an
    // earlier one saw.
    handoff.window_existed_before = handoff.window_existed_before || !windows_of(app).empty();
    ++handoff.main_windows;
  };
  hooks.open_setup_wizard = [&handoff](GtkApplication* app, SetupAssessment assessment) {
    handoff.window_existed_before = handoff.window_existed_before || !windows_of(app).empty();
    handoff.wizards.push_back(std::move(assessment));
  };
  set_startup_hooks(application, std::move(hooks));
}

class ApplicationTest : public UiTest {};

TEST_F(ApplicationTest, HasQuitAndAboutAndTheThreeAccelerators) {
  Ref<AdwApplication> application = registered_application("actions");
  GtkApplication* app = GTK_APPLICATION(application.get());
  StrvPtr actions(g_action_group_list_actions(G_ACTION_GROUP(app)));
  std::set<std::string> names;
  for (char** a = actions.get(); a && *a; ++a)
    names.insert(*a);
  // An exact match: a new application action has to be added here. Refresh is absent because its
  // "win." prefix places it on the window, not on the application.
  EXPECT_EQ(names, (std::set<std::string>{"about", "quit"}));
  for (const char* name : {"about", "quit"}) {
    SCOPED_TRACE(name);
    // Neither action takes a parameter or has a state, which is why the other tests can activate
    // them with a null parameter.
    EXPECT_EQ(g_action_group_get_action_parameter_type(G_ACTION_GROUP(app), name), nullptr);
    EXPECT_EQ(g_action_group_get_action_state_type(G_ACTION_GROUP(app), name), nullptr);
  }
  // "window.close" is GTK's built-in window action, so it needs no entry in the application's
  // action list checked above.
  EXPECT_EQ(accels(app, "window.close"), std::vector<std::string>{"<Control>w"});
  EXPECT_EQ(accels(app, "app.quit"), std::vector<std::string>{"<Control>q"});
  EXPECT_EQ(accels(app, "win.refresh"), std::vector<std::string>{"<Control>r"});
  StrvPtr described(gtk_application_list_action_descriptions(app));
  // Three described actions in total, so an accelerator added for some fourth action fails here
  // even though the three above still match.
  EXPECT_EQ(g_strv_length(described.get()), 3u);
}

TEST_F(ApplicationTest, QuitAsksEveryWindowAndTheProcessEndsWithTheLast) {
  Ref<AdwApplication> application = build_application(test_id("quit").c_str());
  struct Run {
    GtkWindow* plain = nullptr;
    GtkWindow* refusing = nullptr;
    // While true, the refusing window answers its close request with TRUE, which stops GTK from
    // destroying it. The second step clears it just before quitting again.
    bool refuse = true;
    int plain_requests = 0;
    int refusing_requests = 0;
    std::vector<std::size_t> windows_after_first_quit;
    bool timed_out = false;
  } run;
  // g_application_run registers the application and then activates it, so the windows are made
  // here and not before the run. Each belongs to the application, which stays alive as long as it
  // has a window.
  g_signal_connect(
      application.get(), "activate", G_CALLBACK(+[](GApplication* app, Run* r) {
        r->plain = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(app)));
        r->refusing = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(app)));
        g_signal_connect(r->plain, "close-request", G_CALLBACK(+[](GtkWindow*, Run* r) {
                           ++r->plain_requests;
                           return FALSE;
                         }),
                         r);
        g_signal_connect(r->refusing, "close-request", G_CALLBACK(+[](GtkWindow*, Run* r) {
                           ++r->refusing_requests;
                           return r->refuse ? TRUE : FALSE;
                         }),
                         r);
        gtk_window_present(r->plain);
        gtk_window_present(r->refusing);
      }),
      &run);
  GApplication* app = G_APPLICATION(application.get());
  // Activation has built both windows before the loop first turns; the
  // second quit comes one turn after the first.
  struct Step {
    GApplication* app;
    Run* run;
  } step{app, &run};
  g_idle_add_once(
      [](gpointer data) {
        auto* s = static_cast<Step*>(data);
        g_action_group_activate_action(G_ACTION_GROUP(s->app), "quit", nullptr);
        // Queued from inside the first step, so the window count is taken after the first quit has
        // been dealt with and before the second one is sent.
        g_idle_add_once(
            [](gpointer data) {
              auto* s = static_cast<Step*>(data);
              s->run->windows_after_first_quit.push_back(
                  windows_of(GTK_APPLICATION(s->app)).size());
              s->run->refuse = false;
              g_action_group_activate_action(G_ACTION_GROUP(s->app), "quit", nullptr);
            },
            s);
      },
      &step);
  // Bounds a run that would otherwise hang. The flag is needed because g_application_quit also
  // makes the run return, so the exit status alone could not tell this from a normal end.
  TimerGuard safety(std::chrono::seconds(60), [&] {
    run.timed_out = true;
    g_application_quit(app);
  });
  const int status = g_application_run(app, 0, nullptr);
  EXPECT_FALSE(run.timed_out) << "the application did not end after its last window closed";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run.windows_after_first_quit, std::vector<std::size_t>{1})
      << "the refusing window stays, and with it the process";
  // The first quit asks both windows, one request each, and the plain one closes. The second quit
  // finds just the refusing one, which brings it to two requests and the plain one stays at one.
  EXPECT_EQ(run.plain_requests, 1);
  EXPECT_EQ(run.refusing_requests, 2);
}

TEST_F(ApplicationTest, AboutShowsNameIconAndVersionOverTheWindow) {
  Ref<AdwApplication> application = registered_application("about");
  MainWindow* window = main_window_new(GTK_APPLICATION(application.get()));
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  g_action_group_activate_action(G_ACTION_GROUP(application.get()), "about", nullptr);
  Ref<GtkWindow> dialog;
  // The lambda stores the dialog outside itself, so the reference taken in the successful turn
  // keeps the window alive for the checks that follow. The type check keeps some other dialog from
  // passing as About.
  ASSERT_TRUE(iterate_until([&] {
    dialog = window_visible_dialog(GTK_WINDOW(window));
    return dialog && ADW_IS_ABOUT_WINDOW(dialog.get());
  })) << "no About over the window";
  AdwAboutWindow* about = ADW_ABOUT_WINDOW(dialog.get());
  EXPECT_STREQ(adw_about_window_get_application_name(about), "Vesk Settings");
  EXPECT_STREQ(adw_about_window_get_application_icon(about), "com.halvaren.Vesk.Config");
  EXPECT_STREQ(adw_about_window_get_version(about), "0.3.3");
  EXPECT_STREQ(adw_about_window_get_developer_name(about), developer_name);
  EXPECT_STREQ(adw_about_window_get_website(about), website);
  EXPECT_STREQ(adw_about_window_get_copyright(about), copyright);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(window));
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  // Null and empty both pass. The null test comes first because a std::string must not be built
  // from a null pointer.
  const char* credits = adw_about_window_get_translator_credits(about);
  EXPECT_TRUE(!credits || std::string(credits).empty()) << "no translators to credit untranslated";
}

TEST_F(ApplicationTest, StartUpHandsTheAssessmentToTheMainWindowOrTheWizard) {
  using S = ComponentStatus;
  using C = SetupComponent;
  struct Case {
    const char* name;
    // When false, no answers are queued for the case's drupd.
    bool drupd_answers;
    bool vesk_installed;
    std::vector<ScriptedComponents::Entry> components;
    std::optional<SetupAssessment> wizard; // none: the main window
  };
  // A status surface that is not installed does not bring up the wizard by itself: the first case
  // scripts no components either and still gets the main window. The wizard's list has an input
  // method entry just where one is scripted, and an unreachable drupd turns the daemons, Vesk and
  // the model to Missing together.
  const std::vector<Case> cases = {
      {"everything in place", true, true, {}, std::nullopt},
      {"the daemon's package missing",
       true,
       false,
       {},
       SetupAssessment{{C::UserDaemons, S::Ready},
                       {C::Vesk, S::Missing},
                       {C::Model, S::Ready},
                       {C::StatusSurface, S::NotInstalled}}},
      {"an input method missing",
       true,
       true,
       {{{"ibus", DesktopComponentKind::InputMethod}, DesktopComponentStatus::of(Kind::NotSetUp)}},
       SetupAssessment{{C::UserDaemons, S::Ready},
                       {C::Vesk, S::Ready},
                       {C::Model, S::Ready},
                       {C::InputMethod, S::Missing},
                       {C::StatusSurface, S::NotInstalled}}},
      {"drupd unreachable",
       false,
       true,
       {},
       SetupAssessment{{C::UserDaemons, S::Missing},
                       {C::Vesk, S::Missing},
                       {C::Model, S::Missing},
                       {C::StatusSurface, S::NotInstalled}}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDrupd drupd;
    if (c.drupd_answers)
      answer_assessment(drupd, c.vesk_installed);
    // All cases run in one process, so the process id cannot tell them apart. The index does,
    // giving "handoff0" to "handoff3".
    Ref<AdwApplication> application = registered_application("handoff" + std::to_string(index++));
    GApplication* app = G_APPLICATION(application.get());
    Handoff handoff;
    record_handoff(app, drupd, std::make_shared<ScriptedComponents>(c.components), handoff);
    g_signal_connect(app, "activate",
                     G_CALLBACK(+[](GApplication* a, gpointer) { on_activate(a); }), nullptr);
    // On a registered primary instance this emits "activate" before it returns, so the task can be
    // checked straight afterwards without turning the loop.
    g_application_activate(app);
    EXPECT_TRUE(startup_task_running(app)) << "activation holds the application";
    ASSERT_TRUE(iterate_until([&] { return handoff.main_windows + handoff.wizards.size() > 0; }));
    // A separate wait, because the hand-off is made from within the task, which may still be
    // running when the recorder has counted it.
    EXPECT_TRUE(iterate_until([&] { return !startup_task_running(app); }))
        << "the hold is released once the window is there";
    // Lets callbacks that are still queued run, so that a second hand-off would show up in the
    // counts below.
    drain();
    EXPECT_EQ(handoff.adapters_built, 1);
    EXPECT_FALSE(handoff.window_existed_before) << "nothing is shown before the assessment";
    if (c.wizard) {
      EXPECT_EQ(handoff.main_windows, 0);
      ASSERT_EQ(handoff.wizards.size(), 1u);
      EXPECT_EQ(handoff.wizards[0], *c.wizard);
    } else {
      EXPECT_EQ(handoff.main_windows, 1);
      EXPECT_TRUE(handoff.wizards.empty());
    }
  }
}

TEST_F(ApplicationTest, ADroppedStartUpTaskLetsTheApplicationGo) {
  FakeDrupd drupd; // never answers in time
  FakeReply slow = sync_reply("{}");
  // Far longer than the loop needs to reach the idle callback below, so the task is certain to be
  // waiting for drupd when it is dropped.
  slow.delay = std::chrono::seconds(30);
  drupd.push(slow);
  Ref<AdwApplication> application = build_application(test_id("dropped").c_str());
  GApplication* app = G_APPLICATION(application.get());
  Handoff handoff;
  record_handoff(app, drupd,
                 std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{}),
                 handoff);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* a, gpointer) { on_activate(a); }),
                   nullptr);
  // Dropped once the loop turns, while drupd still holds its answer.
  struct Drop {
    GApplication* app;
    bool was_running = false;
  } drop{app};
  g_idle_add_once(
      [](gpointer data) {
        auto* d = static_cast<Drop*>(data);
        // Read before the cancel. Without it the test would also pass if no start-up task had ever
        // begun, since the run would then end at once with nothing handed over.
        d->was_running = startup_task_running(d->app);
        object_tasks(d->app).cancel_all();
      },
      &drop);
  bool timed_out = false;
  TimerGuard safety(std::chrono::seconds(60), [&] {
    timed_out = true;
    g_application_quit(app);
  });
  // No window is ever opened here, so the task's hold is what keeps the run going, and its return
  // shows that the cancelled task gave the hold back.
  EXPECT_EQ(g_application_run(app, 0, nullptr), 0);
  EXPECT_TRUE(drop.was_running);
  EXPECT_FALSE(timed_out) << "the dropped task kept its hold";
  EXPECT_FALSE(startup_task_running(app));
  EXPECT_EQ(handoff.main_windows + handoff.wizards.size(), 0u);
}

// Ctrl+Q, or a desktop's Quit, while drupd is slow to answer the start-up
// assessment: the start-up task ends without handing anything over, and the
// run ends with 0 before drupd has answered.
TEST_F(ApplicationTest, AQuitDuringTheStartUpEndsItWithNoWindow) {
  FakeDrupd drupd;
  // All three answers are queued, so the gate alone stands between the assessment and a hand-off
  // to the main window.
  answer_assessment(drupd, true);
  // (Declared after drupd: it opens, and lets the server go, first.)
  Gate answer;
  Ref<AdwApplication> application = build_application(test_id("quit-starting").c_str());
  GApplication* app = G_APPLICATION(application.get());
  Handoff handoff;
  record_handoff(app, drupd,
                 std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{}),
                 handoff);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* a, gpointer) { on_activate(a); }),
                   nullptr);
  // The quit comes once the assessment's first request waits at drupd.
  drupd.on_request([app, &answer](const std::string&, std::size_t index) {
    // Later requests pass straight through, so the quit is sent once.
    if (index != 0)
      return;
    // This handler runs on drupd's side and blocks below while the loop goes on, so it may not
    // touch the application itself. With a null context the callback is queued for the default
    // main context and runs on the thread turning it.
    g_main_context_invoke(
        nullptr,
        [](gpointer a) -> gboolean {
          g_action_group_activate_action(G_ACTION_GROUP(a), "quit", nullptr);
          return G_SOURCE_REMOVE;
        },
        app);
    // Must come after the quit is queued. Nothing opens the gate during the run, so waiting first
    // would mean the quit is not sent until the safety timer ends the run.
    answer.wait();
  });
  bool timed_out = false;
  TimerGuard safety(std::chrono::seconds(60), [&] {
    timed_out = true;
    g_application_quit(app);
  });
  EXPECT_EQ(g_application_run(app, 0, nullptr), 0);
  EXPECT_FALSE(timed_out) << "the start-up task kept its hold";
  // A closed gate here proves that the quit did not have to wait for the answer.
  EXPECT_FALSE(answer.is_open()) << "the run ended before drupd answered";
  EXPECT_FALSE(startup_task_running(app));
  EXPECT_EQ(handoff.main_windows + handoff.wizards.size(), 0u);
  EXPECT_TRUE(windows_of(GTK_APPLICATION(app)).empty());
}

// Runs the helper's second launch on a thread while this thread keeps the
// first instance's main context turning, so that it can answer. The child's
// own deadline ends a launch that waits for ever.
ChildRun second_launch(const std::string& id) {
  ChildRun result;
  // Set after the result is stored, and the result is read after the join, so the two threads do
  // not touch it at the same time.
  std::atomic<bool> done{false};
  std::thread launcher([&] {
    result = run_child({build_program("VESK_APP_HELPER"), "launch", id});
    done = true;
  });
  // A failed wait must not return early: destroying a thread that has not been joined ends the
  // whole test process. The join is bounded by run_child's own deadline of 120 seconds, which lies
  // beyond these 90.
  EXPECT_TRUE(iterate_until([&] { return done.load(); }, std::chrono::seconds(90)));
  launcher.join();
  return result;
}

TEST_F(ApplicationTest, ALaunchWhileStartingOpensOneWindowAndALaterOnePresentsIt) {
  FakeDrupd drupd;
  answer_assessment(drupd, true);
  // drupd holds its first answer until the test opens the gate, so the
  // start-up task is still waiting however long the second launch takes.
  // (Declared after drupd: it opens, and lets the server go, first.)
  Gate answer;
  drupd.on_request([&answer](const std::string&, std::size_t index) {
    if (index == 0)
      answer.wait();
  });
  const std::string id = test_id("single");
  Ref<AdwApplication> application = build_application(id.c_str());
  GApplication* app = G_APPLICATION(application.get());
  // This process must hold the id before the helper starts, or the helper would become the primary
  // instance itself. The loop is turned by iterate_until, so g_application_run is not there to
  // register it.
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  int adapters_built = 0;
  // The hooks for showing the main window and the wizard are left unset, so the program's own
  // window opens and can be checked at the end.
  StartupHooks hooks;
  // The window's own tabs read a machine of their own, not the start-up's drupd.
  hooks.build_window_adapters = [] { return probe_machine_adapters(new_probe_machine()); };
  hooks.build_adapters = [&] {
    ++adapters_built;
    return adapters_over(
        drupd, std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{}));
  };
  set_startup_hooks(app, std::move(hooks));
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* a, gpointer) { on_activate(a); }),
                   nullptr);

  // The main loop keeps turning while drupd is slow to answer.
  LoopTicker ticker;
  g_application_activate(app);
  ASSERT_TRUE(startup_task_running(app));
  const ChildRun while_starting = second_launch(id);
  EXPECT_EQ(while_starting.exit_status, 0) << while_starting.err;
  EXPECT_EQ(while_starting.out, "") << "the second launch became no instance of its own";
  EXPECT_TRUE(startup_task_running(app)) << "the first start-up task is still waiting for drupd";
  EXPECT_TRUE(windows_of(GTK_APPLICATION(app)).empty());
  // Taken after the second launch, so the five ticks, some 50 ms, have to happen while drupd is
  // still holding its answer and cannot be left over from before.
  const int ticks_before = ticker.ticks();
  EXPECT_TRUE(iterate_until([&] { return ticker.ticks() - ticks_before >= 5; }))
      << "a 10 ms timer kept firing while drupd held its answer";
  EXPECT_TRUE(startup_task_running(app));

  answer.open();
  ASSERT_TRUE(iterate_until([&] { return !startup_task_running(app); }));
  ticker.stop();
  ASSERT_TRUE(iterate_until([&] { return !windows_of(GTK_APPLICATION(app)).empty(); }));
  drain();
  EXPECT_EQ(adapters_built, 1) << "the activation during start-up started no second task";
  std::vector<Ref<GtkWindow>> windows = windows_of(GTK_APPLICATION(app));
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(VESK_IS_MAIN_WINDOW(windows[0].get()));

  // Hidden, not closed: the window stays in the application's list, and its becoming visible again
  // can then be put down to the second launch.
  gtk_widget_set_visible(GTK_WIDGET(windows[0].get()), FALSE);
  const ChildRun later = second_launch(id);
  EXPECT_EQ(later.exit_status, 0) << later.err;
  EXPECT_EQ(later.out, "");
  EXPECT_TRUE(iterate_until([&] { return gtk_widget_get_visible(GTK_WIDGET(windows[0].get())); }))
      << "the running instance presents its window";
  drain();
  // Still one window and one set of adapters: a launch after start-up reuses the window and begins
  // no new assessment.
  EXPECT_EQ(windows_of(GTK_APPLICATION(app)).size(), 1u);
  EXPECT_EQ(adapters_built, 1);
}

// The toolkit runs in a child, since the theme at start is captured once per process and this
// process may already have started GTK.
TEST(StartupTheme, TheThemeAtStartStaysTheFallbacksAfterItChanges) {
  TempDir config;
  // GTK 4 reads this file from XDG_CONFIG_HOME while it starts, which makes Vesk-Start-dark the
  // theme in force before the helper switches to the one named on its command line.
  write_file(config / "gtk-4.0" / "settings.ini", "[Settings]\ngtk-theme-name=Vesk-Start-dark\n");
  const ChildRun run = run_child({build_program("VESK_APP_HELPER"), "theme", "Plain-Theme"},
                                 {.env = {{"XDG_CONFIG_HOME", config.path().string()}}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // The switch reaches "current" alone. The dark flag stays "yes" although Plain-Theme has no
  // "-dark" ending.
  EXPECT_EQ(run.out, "started yes\n"
                     "initial Vesk-Start-dark\n"
                     "fallback Vesk-Start-dark\n"
                     "current Plain-Theme\n"
                     "dark yes\n");

  // The settings file is still in place, so "(none)" comes from the toolkit not starting and not
  // from a theme that was not configured.
  const ChildRun without_display =
      run_child({build_program("VESK_APP_HELPER"), "theme", "Plain-Theme"},
                {.env = {{"XDG_CONFIG_HOME", config.path().string()},
                         {"DISPLAY", std::nullopt},
                         {"WAYLAND_DISPLAY", std::nullopt}}});
  EXPECT_EQ(without_display.exit_status, 0) << without_display.err;
  // Compares the part before "fallback", which leaves the lines after it open. Were that word
  // absent, find would return npos and the whole output would be compared.
  EXPECT_EQ(without_display.out.substr(0, without_display.out.find("fallback")),
            "started no\ninitial (none)\n")
      << "a toolkit that did not start captures nothing";
}

} // namespace
} // namespace vesk::test
