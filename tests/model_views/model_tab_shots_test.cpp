// Screenshots of the Model tab and the install dialog in the real main
// window, light and dark, wide and narrow, for a person to look at. Taken
// only when VESK_SCREENSHOT_DIR names the directory to write them into.
#include "ui/appearance.hpp"
#include "model_tab_fixture.hpp"
#include "model_views/failure_reports.hpp"
#include "model_views/model_installs.hpp"
#include "ui/general_rows.hpp"
#include "app/main_window.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/vesk_page.hpp"
#include "ui/visible_dialog.hpp"

#include <gtest/gtest.h>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// Drives the program's main window through scripted scenes and writes a PNG of each one. SetUp
// registers an application, opens a window over the scripted ports and leaves the Model tab shown;
// a test then queues answers, acts on the widgets, waits for the state it wants and calls
// shoot_window or shoot_dialog. Applies and installs rest on fake timers while `hold` is set,
// which gives a scene time to be taken, until release() lets them go on. The inspect and on_apply
// hooks share parakeet_idle_ and restarting_, so a change that succeeded shows in the reads after
// it. Answers have to be queued before the action that uses them.
class ModelTabShots : public UiTest {
protected:
  void SetUp() override {
    const char* dir = g_getenv("VESK_SCREENSHOT_DIR");
    // Unset and empty both skip. GoogleTest still runs TearDown and the destructor after a skip,
    // so both have to cope with there being no application, window or views.
    if (!dir || !*dir)
      GTEST_SKIP() << "VESK_SCREENSHOT_DIR is not set";
    dir_ = dir;
    // Non-unique, so the test's application does not hand over to an instance already running
    // under the same id.
    application_ =
        adopt(adw_application_new("com.halvaren.Vesk.Config.Shots", G_APPLICATION_NON_UNIQUE));
    g_application_register(G_APPLICATION(application_.get()), nullptr, nullptr);
    g_application_set_default(G_APPLICATION(application_.get()));
    // Queued before the window opens, so that the refresh awaited below finds its answers.
    refresh_to(parakeet_slot);
    open_window({});
    ASSERT_TRUE(iterate_until([&] { return !ui_->controller->refresh_pending(); }));
    adw_view_stack_set_visible_child_name(main_window_get_view_stack(window_), "model");
  }

  // A main window with the model views over the scripted ports and
  // `operations` (none: the views' own), as the filling step builds it.
  void open_window(std::shared_ptr<OperationTracker> operations) {
    // A plain pointer suffices: GTK itself holds a toplevel window until gtk_window_destroy(),
    // which reopen_while calls before opening the next.
    window_ = main_window_new(GTK_APPLICATION(application_.get()));
    // The application's style sheets, as the program's own window has them.
    install_appearance(GTK_WINDOW(window_));

    VeskPage* general = vesk_page_new();
    navigation_view_replace(main_window_get_general_nav(window_), {VESK_NAVIGATION_PAGE(general)});
    // Sinking the floating reference makes it a real one, which adopt() takes over. The group
    // therefore outlives its removal from a page, as happens when the views move it between tabs.
    language_ = adopt(ADW_PREFERENCES_GROUP(g_object_ref_sink(build_language_row())));
    GtkWidget* language_row = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(language_row), "Language");
    adw_preferences_group_add(language_, language_row);
    StatusPage* placeholder = status_page_new();
    set_status_page_content(placeholder, "About and Diagnostics", "",
                            "dialog-information-symbolic");
    // The Model tab's placeholder, which stays while a switch from elsewhere
    // runs.
    StatusPage* model_placeholder = status_page_new();
    set_status_page_content(model_placeholder, "Model",
                            "Model details appear once Vesk finds your models.",
                            "content-loading-symbolic");
    navigation_view_replace(main_window_get_backend_nav(window_),
                            {VESK_NAVIGATION_PAGE(model_placeholder)});

    port_->inspect = [this](const ProviderSlot& slot, std::size_t) {
      // The read right after a change finds the model restarting.
      const bool restarting = std::exchange(restarting_, false);
      // The restart flag has been taken by now, whichever provider is read, so a change shows as a
      // restart in one read and no more.
      if (slot.package == "vesk-whisper")
        return inspection_of(slot,
                             {{"beam-size", std::int64_t{5}},
                              {"compute-type", std::string("int8")},
                              {"sleep-idle-seconds", std::int64_t{600}},
                              {"vad-filter", true}},
                             std::vector<ServiceStatus>{service_of("server", "active")},
                             ModelOptions{{"small", "medium", "large-v3"}, "medium"},
                             EngineOptions{{{"cpu", true}, {"cuda", false}}, "cpu"});
      // Built anew on each call, so the idle time follows parakeet_idle_: 300 at first, 600 once
      // an apply of 600 has succeeded.
      ProviderInspection parakeet =
          inspection_of(slot,
                        {{"sleep-idle-seconds", parakeet_idle_},
                         {"streaming", true},
                         {"stream-arm-seconds", 0.5},
                         {"stream-silence-cut-seconds", 0.8},
                         {"att-context-size", std::string("[70,13]")}},
                        std::vector<ServiceStatus>{service_of("server", "active"),
                                                   service_of("worker", "active")},
                        ModelOptions{{"tdt-0.6b-v2", "tdt-0.6b-v3"}, "tdt-0.6b-v3"},
                        EngineOptions{{{"cpu", true}, {"cuda", false}}, "cpu"});
      // Just the status is replaced. The settings already read their new values while the one
      // service listed is inactive, as in the middle of a restart.
      if (restarting)
        parakeet.status = std::vector<ServiceStatus>{service_of("server", "inactive")};
      return parakeet;
    };
    // An empty list rather than none at all: a read of drupd's changes that has no queued answer
    // succeeds and finds nothing in progress.
    configurator_->changes_fallback = std::vector<ChangeInProgress>{};
    // The applies and installs rest where the shots show them.
    read_back_->hold = true;
    progress_->hold = true;
    install_pauses_->hold = true;
    // Runs before the configurator takes its answer. When the test queued one, such as the failed
    // restart, the hook steps back and leaves the idle time and the restart flag as they were.
    configurator_->on_apply = [this](const CancellationToken&) {
      if (!configurator_->apply_answers.empty())
        return;
      // The plan succeeds and writes its value, as the provider would.
      const ModelSettingChange& change = configurator_->apply_changes.back();
      // One result per command of the plan, each with exit status 0 and no output, so the outcome
      // matches however many commands the change needed.
      std::vector<PlanResult> results;
      for (const CommandRequest& command : change.commands)
        results.push_back({command.executable, command.arguments, 0, "", ""});
      configurator_->apply_answers.push_back(PlanOutcome(std::move(results)));
      // The idle time is the one setting remembered, and only when it comes as a whole number; the
      // others keep their fixed values in the reads that follow.
      for (const auto& [key, value] : change.values)
        if (const auto* seconds = std::get_if<std::int64_t>(&value);
            seconds && key == "sleep-idle-seconds")
          parakeet_idle_ = *seconds;
      // Set last, so the next inspection reports the new value together with an inactive service.
      restarting_ = true;
    };
    BackendUiParts parts;
    parts.backend = port_;
    parts.configurator = configurator_;
    // The window owns these widgets; retain() gives the views references of their own.
    parts.view_stack = retain(main_window_get_view_stack(window_));
    parts.model_navigation = retain(main_window_get_backend_nav(window_));
    parts.diagnostics_navigation = retain(main_window_get_diagnostics_nav(window_));
    parts.diagnostics_placeholder = retain(placeholder);
    parts.toasts = retain(main_window_get_overlay(window_));
    parts.general_page = general_model_group_of(VESK_NAVIGATION_PAGE(general));
    parts.language_group = language_;
    // Moves on with each reading and returns the new value, so the first is 1'001'000'000 and no
    // two readings are equal.
    parts.clock = [this] { return clock_ += 1'000'000; };
    parts.options.operations = std::move(operations);
    // Tied to the application, which stays the same while reopen_while replaces the window.
    parts.options.lasting_tasks = &object_tasks(application_.get());
    // The read-back and the progress read get one timer each, while installs get a factory that
    // makes a timer per call. Those timers share one record, so the test finds an install's pause
    // in install_pauses_ whichever timer made it.
    parts.options.read_back_timer = std::make_shared<FakeTimer>(read_back_);
    parts.options.progress_timer = std::make_shared<FakeTimer>(progress_);
    parts.options.install_timer = [record = install_pauses_] {
      return std::make_unique<FakeTimer>(record);
    };
    ui_ = BackendUi::create(std::move(parts));
  }

  // The window closes; another opens while `subject` runs, begun by the
  // window that closed, with the providers connected as `connected` says.
  void reopen_while(OperationSubject subject, std::vector<ProviderSlot> connected) {
    // The views go before the window whose widgets they use.
    ui_.reset();
    gtk_window_destroy(GTK_WINDOW(window_));
    operations_ = std::make_shared<OperationTracker>();
    // Begun before the new window is built, so its views find the operation already running
    // instead of seeing it start.
    const std::optional<BegunOperation> begun = operations_->begin(std::move(subject));
    ASSERT_TRUE(begun);
    const BackendConnections connections =
        connections_of({parakeet_slot, whisper_slot}, std::move(connected));
    // The package list and the connections come from the same value, so the two answers of a
    // refresh cannot contradict each other. `connected` may be empty, as it is halfway through a
    // switch.
    port_->package_answers.push_back(packages_of(connections));
    port_->refresh_answers.push_back(connections);
    open_window(operations_);
    ASSERT_TRUE(iterate_until([&] { return !ui_->controller->refresh_pending(); }));
  }

  void show_tab(const char* name) {
    adw_view_stack_set_visible_child_name(main_window_get_view_stack(window_), name);
  }

  void TearDown() override {
    // The style manager serves the whole process, so a forced colour scheme would otherwise carry
    // over into the tests that run next.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
    ui_.reset();
    UiTest::TearDown();
  }

  // The body runs before the members are destroyed, so the default is cleared while application_
  // still holds its reference. After a skipped SetUp there is nothing to clear.
  ~ModelTabShots() override {
    if (application_)
      g_application_set_default(nullptr);
  }

  // Only queues the answers; nothing is read until something asks for a refresh, as switch_to
  // does.
  void refresh_to(const ProviderSlot& active) {
    const BackendConnections connections = connections_of({parakeet_slot, whisper_slot}, {active});
    port_->package_answers.push_back(packages_of(connections));
    port_->refresh_answers.push_back(connections);
  }

  void switch_to(const ProviderSlot& active) {
    refresh_to(active);
    ui_->request_backend_refresh();
    // Two waits, because the end of the refresh is not the end of the work: the views' own tasks
    // may still be running after it.
    ASSERT_TRUE(iterate_until([&] { return !ui_->controller->refresh_pending(); }));
    ASSERT_TRUE(iterate_until([&] { return ui_->tasks_idle(); }));
  }

  // The main window in both themes and both widths, scrolled so that the
  // widget named `shown` (when given) is in view.
  void shoot_window(const std::string& scene, const char* shown = nullptr) {
    // Four shots a scene, so "parakeet-page" gives parakeet-page-light-wide.png,
    // -light-narrow.png, -dark-wide.png and -dark-narrow.png.
    for (const bool dark : {false, true})
      for (const int width : {900, 360}) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                           dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                                : ADW_COLOR_SCHEME_FORCE_LIGHT);
        // Hidden and presented again for each size, so that every shot starts from a fresh layout
        // at its width.
        gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(window_), width, 720);
        ASSERT_TRUE(present_and_wait(GTK_WINDOW(window_)));
        settle(200ms);
        if (shown) {
          // Follows the presenting because positions and heights exist only once the page is laid
          // out; the second settle lets the scrolled page be drawn.
          scroll_into_view(shown);
          settle(200ms);
        }
        const std::string name =
            scene + (dark ? "-dark" : "-light") + (width > 400 ? "-wide" : "-narrow") + ".png";
        EXPECT_TRUE(save_screenshot(GTK_WIDGET(window_), dir_ / name)) << name;
        // Being set is enough here, even to an empty value, unlike VESK_SCREENSHOT_DIR, which has
        // to name a directory.
        if (g_getenv("VESK_SCREENSHOT_ROOT"))
          grab_display(scene + (dark ? "-dark" : "-light") + (width > 400 ? "-wide" : "-narrow") +
                       "-root.png");
      }
  }

  // With VESK_SCREENSHOT_ROOT set, the whole display as the X server shows
  // it (ImageMagick's import), beside the rendered shot.
  void grab_display(const std::string& name) {
    // A named string, since argv keeps a pointer into it until the command has ended.
    const std::string path = (dir_ / name).string();
    const char* argv[] = {"import", "-window", "root", path.c_str(), nullptr};
    int status = 0;
    ErrorSlot error;
    // A true result from g_spawn_sync only means that the command ran. Its exit status needs the
    // second check, which the && skips when the spawn failed and left nothing to judge.
    EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                             nullptr, nullptr, nullptr, nullptr, &status, error.out()) &&
                g_spawn_check_wait_status(status, nullptr))
        << name;
  }

  // Scrolls the Model tab's page so that the named widget sits in the
  // middle of its view.
  void scroll_into_view(const char* name) {
    GtkWidget* page =
        GTK_WIDGET(navigation_view_get_visible_page(main_window_get_backend_nav(window_)));
    GtkWidget* widget = named_widget(page, name);
    ASSERT_NE(widget, nullptr) << name;
    GtkWidget* scroller = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_NE(scroller, nullptr);
    GtkWidget* content = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller));
    // The widget's top left corner, to be expressed in the coordinates of the scrolled window's
    // child.
    const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t top;
    ASSERT_TRUE(gtk_widget_compute_point(widget, content, &origin, &top));
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    // Leaves half of the spare height above the widget. With top.y at 1000, a view 600 high and a
    // row 60 high, the value is 1000 - (600 - 60) / 2 = 730. The adjustment clamps to its range,
    // so a row near either end of the page sits off the middle.
    gtk_adjustment_set_value(
        adjustment,
        top.y - (gtk_widget_get_height(scroller) - gtk_widget_get_height(widget)) / 2.0);
  }

  // A dialog over the window, in both themes.
  void shoot_dialog(const std::string& scene, GtkWindow* dialog) {
    // One size only, so the dialog stays open while the colours change under it.
    for (const bool dark : {false, true}) {
      adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                         dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                              : ADW_COLOR_SCHEME_FORCE_LIGHT);
      settle(200ms);
      const std::string name = scene + (dark ? "-dark" : "-light") + ".png";
      EXPECT_TRUE(save_screenshot(GTK_WIDGET(dialog), dir_ / name)) << name;
    }
  }

  Ref<GtkWindow> open_details() {
    // Toasts appear inside the window's overlay, so a report's "Details" button is searched for
    // there. Null comes back when there is no such button or no dialog appears in time; callers
    // assert on the result.
    GtkWidget* button =
        find_button_labelled(GTK_WIDGET(main_window_get_overlay(window_)), "Details");
    if (!button)
      return nullptr;
    g_signal_emit_by_name(button, "clicked");
    Ref<GtkWindow> dialog;
    // The predicate stores what it finds on each turn, so `dialog` holds the last answer, which is
    // null after a timeout.
    iterate_until([&] {
      dialog = window_visible_dialog(GTK_WINDOW(window_));
      return static_cast<bool>(dialog);
    });
    return dialog;
  }

  std::filesystem::path dir_;
  Ref<AdwApplication> application_;
  MainWindow* window_ = nullptr;
  Ref<AdwPreferencesGroup> language_;
  std::int64_t clock_ = 1'000'000'000;
  std::shared_ptr<ScriptedBackendPort> port_ = std::make_shared<ScriptedBackendPort>();
  std::shared_ptr<ScriptedConfigurator> configurator_ = std::make_shared<ScriptedConfigurator>();
  std::shared_ptr<BackendUi> ui_;
  // Null until reopen_while begins an operation; the first window runs with the views' own
  // tracker.
  std::shared_ptr<OperationTracker> operations_;
  std::int64_t parakeet_idle_ = 300; // what Parakeet's settings read
  bool restarting_ = false;          // the next read finds the model restarting
  std::shared_ptr<FakeTimer::Record> read_back_ = std::make_shared<FakeTimer::Record>();
  std::shared_ptr<FakeTimer::Record> progress_ = std::make_shared<FakeTimer::Record>();
  std::shared_ptr<FakeTimer::Record> install_pauses_ = std::make_shared<FakeTimer::Record>();
};

// Ends the pause that `record` rests in, if any.
void release(FakeTimer::Record& record) {
  // The record is emptied before the sender is used, so a pause begun in reply to it is not wiped
  // out. Unless `hold` was cleared first, that next pause rests again.
  if (std::optional<OneShotSender<bool>> waiting = std::exchange(record.waiting, std::nullopt))
    std::move(*waiting).send(true);
}

// Types into an entry row and confirms it, as Enter does.
void enter(GtkWidget* row, const char* text) {
  // The check is false for null too, so a row that was not found fails here with a message.
  ASSERT_TRUE(ADW_IS_ENTRY_ROW(row));
  gtk_editable_set_text(GTK_EDITABLE(row), text);
  // Setting the text alone confirms nothing; this signal is what hands the value on.
  g_signal_emit_by_name(row, "apply");
}

// The scenes share one window and run in order: both providers' pages, an apply, an install, a
// refused install and an apply that half succeeds. Each leaves the timers and the idle time as the
// next one needs them.
TEST_F(ModelTabShots, PagesApplyAndInstalls) {
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window_)));
  ASSERT_TRUE(iterate_until([&] {
    return named_widget(
               GTK_WIDGET(navigation_view_get_visible_page(main_window_get_backend_nav(window_))),
               "vesk-setting-sleep-idle-seconds") != nullptr;
  }));
  shoot_window("parakeet-page");

  switch_to(whisper_slot);
  shoot_window("whisper-page");

  switch_to(parakeet_slot);
  // Setting 600 while drupd downloads an update of the provider.
  GtkWidget* page =
      GTK_WIDGET(navigation_view_get_visible_page(main_window_get_backend_nav(window_)));
  // Queued before the value is entered, because the apply may ask for its progress as soon as it
  // starts.
  configurator_->changes_answers.push_back(std::vector<ChangeInProgress>{
      downloading("31", "refresh-drup", "vesk-parakeet", 52'400'000, 734'000'000)});
  enter(setting_row(page, "vesk-setting-sleep-idle-seconds"), "600");
  // With both pauses reached nothing moves on by itself, so the four shots show the same moment.
  ASSERT_TRUE(iterate_until([&] { return progress_->waiting && read_back_->waiting; }));
  shoot_window("apply-in-progress", "vesk-setting-sleep-idle-seconds");
  // The read-back confirms it; the progress read sees the end.
  read_back_->hold = false;
  // The restart flag was used up by the first read, so the next one finds the services active and
  // the idle time at 600, which is what the apply waits for.
  release(*read_back_);
  ASSERT_TRUE(iterate_until([&] { return !ui_->operations->running_kind(); }));
  progress_->hold = false;
  release(*progress_);
  ASSERT_TRUE(iterate_until([&] { return ui_->tasks_idle(); }));
  // Held again for the last apply. The read-back stays free from here on, since that apply fails
  // before it has anything to confirm.
  progress_->hold = true;

  ui_->load_user_languages([] { return std::vector<std::string>{"ja_JP.UTF-8"}; });
  // The languages arrive asynchronously; the dialog is opened once they are known.
  ASSERT_TRUE(iterate_until([&] { return ui_->user_languages().has_value(); }));
  g_signal_emit_by_name(ui_->general_page->install_button.get(), "clicked");
  // FunASR downloads, 46% of the way.
  constexpr std::uint64_t total = 1'000'000'000'000;
  // The install is answered with change id "5", and the read below reports progress under that
  // same id. Its figure is 1'000'000'000'000 / 100 * 46 = 460'000'000'000.
  configurator_->install_answers.push_back(std::optional<std::string>("5"));
  configurator_->read_answers.push_back(
      downloading("5", "install-drup", "vesk-funasr", total / 100 * 46, total));
  ui_->start_family_install(ModelFamily::FunAsr);
  ASSERT_TRUE(iterate_until([&] { return install_pauses_->waiting.has_value(); }));
  Ref<GtkWindow> dialog = window_visible_dialog(GTK_WINDOW(window_));
  ASSERT_TRUE(dialog);
  shoot_dialog("install-dialog-installing", dialog);
  // Closing the dialog leaves the install running: it still rests in its pause and ends further
  // down.
  force_close_dialog(dialog);
  // drupd ends it; the refresh that follows lists no FunASR.
  ChangeInProgress done;
  done.id = "5";
  done.ready = true;
  done.status = "Done";
  configurator_->read_answers.push_back(done);
  // Both the final read and the refresh after it need their answers before the pause is released.
  refresh_to(parakeet_slot);
  release(*install_pauses_);
  ASSERT_TRUE(iterate_until([&] { return !ui_->package_install_state("vesk-funasr"); }));

  // The request itself is refused, so there is no change to follow and the held install timer does
  // not come into play.
  configurator_->install_answers.push_back(vesk::unexpected(ApplyError::failed(
      {FailedRequest{"POST /v2/drups/vesk-indicconformer (install, latest/edge)", std::nullopt},
       "cannot install \"vesk-indicconformer\": got unexpected HTTP status code 404 via GET "
       "to \"https://store.example/api/v1/drups/download/vesk-indicconformer\""})));
  ui_->start_family_install(ModelFamily::IndicConformer);
  ASSERT_TRUE(iterate_until([&] { return !ui_->package_install_state("vesk-indicconformer"); }));
  adw_view_stack_set_visible_child_name(main_window_get_view_stack(window_), "general");
  shoot_window("install-report-toast");
  Ref<GtkWindow> install_report = open_details();
  ASSERT_TRUE(install_report);
  shoot_dialog("install-report", install_report);
  force_close_dialog(install_report);

  // Back at 300, then 600 again: the value is set, the restart fails.
  adw_view_stack_set_visible_child_name(main_window_get_view_stack(window_), "model");
  // The earlier apply left the idle time at 600, and entering 600 again would change nothing. The
  // value goes back to 300, and a refresh brings it to the page.
  parakeet_idle_ = 300;
  page = GTK_WIDGET(navigation_view_get_visible_page(main_window_get_backend_nav(window_)));
  ASSERT_TRUE(gtk_widget_activate_action(page, "backend.refresh", nullptr));
  // The page and the row are looked up on each turn, as a render replaces the rows.
  ASSERT_TRUE(iterate_until([&] {
    GtkWidget* row = setting_row(
        GTK_WIDGET(navigation_view_get_visible_page(main_window_get_backend_nav(window_))),
        "vesk-setting-sleep-idle-seconds");
    return row && std::string_view(gtk_editable_get_text(GTK_EDITABLE(row))) == "300";
  }));
  // The step that had already succeeded when the restart failed, which is what makes the outcome a
  // partial one.
  const std::vector<PlanResult> completed = {
      {"drup",
       {"run", "vesk-parakeet.modelctl", "set", "sleep-idle-seconds=600", "--assume-yes",
        "--no-restart"},
       0,
       "updated\n",
       ""}};
  configurator_->apply_answers.push_back(vesk::unexpected(PlanFailure{
      ApplyError::failed({FailedCommand{"drup",
                                        {"restart", "vesk-parakeet"},
                                        1,
                                        "error: cannot restart vesk-parakeet: unit is masked\n"},
                          "drup exited with status 1"}),
      completed}));
  settle();
  page = GTK_WIDGET(navigation_view_get_visible_page(main_window_get_backend_nav(window_)));
  enter(setting_row(page, "vesk-setting-sleep-idle-seconds"), "600");
  // The toast alone is not enough: the operation must have ended too, or the shot could show a
  // page still applying.
  ASSERT_TRUE(iterate_until([&] {
    return find_button_labelled(GTK_WIDGET(main_window_get_overlay(window_)), "Details") &&
           !ui_->operations->running_kind();
  }));
  progress_->hold = false;
  release(*progress_);
  Ref<GtkWindow> partial = open_details();
  ASSERT_TRUE(partial);
  shoot_dialog("partial-apply-report", partial);
  force_close_dialog(partial);
}

// A window opened while the window before it left a switch or an apply
// running, or while a wizard's set-up run or set-up plan runs: the chooser
// and the Model tab show it running.
TEST_F(ModelTabShots, AWindowOpenedWhileAChangeRuns) {
  // Halfway through the switch to Whisper: Parakeet is disconnected, Whisper
  // not yet connected.
  reopen_while(SwitchingModel{whisper_slot}, {});
  show_tab("general");
  shoot_window("second-window-switch-general");
  show_tab("model");
  shoot_window("second-window-switch-model");

  reopen_while(ApplyingSetting{"vesk-parakeet", "sleep-idle-seconds", std::int64_t{600}},
               {parakeet_slot});
  show_tab("model");
  // The row has to exist before the shot, which scrolls to it by name.
  ASSERT_TRUE(iterate_until([&] {
    return named_widget(
               GTK_WIDGET(navigation_view_get_visible_page(main_window_get_backend_nav(window_))),
               "vesk-setting-sleep-idle-seconds") != nullptr;
  }));
  shoot_window("second-window-apply-model", "vesk-setting-sleep-idle-seconds");
  show_tab("general");
  shoot_window("second-window-apply-general");

  // A set-up wizard's run restarts the daemon.
  reopen_while(RunningSetUp{}, {parakeet_slot});
  show_tab("model");
  shoot_window("second-window-setup-model");

  // A wizard's set-up plan installs and connects the missing model.
  reopen_while(InstallingComponents{{false, {"vesk-parakeet"}, "vesk-parakeet"}}, {});
  show_tab("model");
  shoot_window("second-window-setup-plan-model");
  show_tab("general");
  shoot_window("second-window-setup-plan-general");
}

} // namespace
} // namespace vesk::test
