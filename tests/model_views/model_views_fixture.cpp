// The model views' window fixture.
#include "model_views_fixture.hpp"

#include "model_views/model_refresh.hpp"
#include "platform-core/debug_format.hpp"
#include "ui/toast_slots.hpp"
#include "ui/vesk_page.hpp"

#include <algorithm>

namespace vesk::test {

// Both lists are sorted, so tests may name slots in any order and still compare equal. With
// nothing connected the active value keeps its default, one slot gives One, and two or more give
// Several. Nothing checks that the connected slots are also among the providers.
BackendConnections connections_of(std::vector<ProviderSlot> providers,
                                  std::vector<ProviderSlot> connected) {
  std::sort(providers.begin(), providers.end());
  std::sort(connected.begin(), connected.end());
  BackendConnections connections;
  connections.providers = std::move(providers);
  if (connected.size() == 1)
    connections.active.value = ActiveConnection::One{connected.front()};
  else if (!connected.empty())
    connections.active.value = ActiveConnection::Several{connected};
  return connections;
}

// The list starts with the program's own package, so it is never empty; after it comes one entry
// per provider slot, in the order of the connections. Two slots of one package give two entries.
std::vector<InstalledDrup> packages_of(const BackendConnections& connections) {
  std::vector<InstalledDrup> packages = {{"vesk", "0.3.3"}};
  for (const ProviderSlot& slot : connections.providers)
    packages.push_back({slot.package, "1.0"});
  return packages;
}

// A total of 0 leaves the change without tasks, which stands for a change that has no progress to
// report yet. A done of 0 with a non-zero total still adds the task.
ChangeInProgress downloading(std::string id, std::string kind, const std::string& package,
                             std::uint64_t done, std::uint64_t total) {
  ChangeInProgress change;
  change.id = std::move(id);
  // Has to run before the next statement moves kind away, as the comparison would otherwise read a
  // moved-from string. Any kind but "install-drup" is worded as a refresh.
  change.summary = (kind == "install-drup" ? "Install \"" : "Refresh \"") + package + "\" drup";
  change.kind = std::move(kind);
  change.status = "Doing";
  if (total)
    change.tasks.push_back(ChangeTask{"download-drup", "Doing", TaskProgress{package, done, total},
                                      TaskData{{package}}});
  return change;
}

// A change that is over and failed: ready is set together with the error text, and there are no
// tasks.
ChangeInProgress ended_in_error(std::string id) {
  ChangeInProgress change;
  change.id = std::move(id);
  change.kind = "install-drup";
  change.ready = true;
  change.status = "Error";
  change.err = "cancelled elsewhere";
  change.summary = "Install drup";
  return change;
}

// The facts are taken by value so that they live in the coroutine's own frame; a reference could
// dangle once the caller's expression ends. An empty optional plays a gathering that found
// nothing.
Task<std::optional<SystemFacts>> gathered_system(std::optional<SystemFacts> facts) {
  co_return facts;
}

Task<std::optional<PerformanceFacts>> gathered_performance(std::optional<PerformanceFacts> facts) {
  co_return facts;
}

// GoogleTest finds this overload by argument-dependent lookup and prints rows with it when a
// comparison fails. A row with a radio shows " (*)" or " ( )", one without shows neither, and the
// pill's text appears only with a pill.
void PrintTo(const ShownRow& row, std::ostream* out) {
  *out << quote_literal(row.title) << " " << quote_literal(row.subtitle)
       << (row.radio ? (row.active ? " (*)" : " ( )") : "") << (row.pill ? " pill " : "")
       << (row.pill ? quote_literal(row.pill_text) : "") << (row.spinning ? " spinning" : "");
}

ModelViewsTest::ModelViewsTest() {
  application =
      g_application_new("com.halvaren.Vesk.Config.ModelViewsTest", G_APPLICATION_NON_UNIQUE);
  g_application_set_default(application);
  // The work that outlives a window runs in the test application's scope,
  // as in the program's.
  options.lasting_tasks = &object_tasks(application);

  // The widgets nest as window, toast overlay, view stack, and the stack holds the pages
  // "general", "model" and "diagnostics". The window is not presented here.
  window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 720, 640);
  overlay = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
  gtk_window_set_child(window, GTK_WIDGET(overlay));
  view_stack = ADW_VIEW_STACK(adw_view_stack_new());
  vesk_toast_overlay_set_child(overlay, GTK_WIDGET(view_stack));

  // The General tab's page; the chooser fills its model group.
  VeskPage* page = vesk_page_new();
  general = *general_model_group_of(VESK_NAVIGATION_PAGE(page));
  adw_view_stack_add_titled(view_stack, GTK_WIDGET(page), "general", "General");

  model_nav = VESK_NAVIGATION_VIEW(navigation_view_new());
  adw_view_stack_add_titled(view_stack, GTK_WIDGET(model_nav), "model", "Model");
  diagnostics_nav = VESK_NAVIGATION_VIEW(navigation_view_new());
  adw_view_stack_add_titled(view_stack, GTK_WIDGET(diagnostics_nav), "diagnostics",
                            "About and Diagnostics");
  placeholder = status_page_new();
  // Held here: the first render of the Diagnostics page takes it out of its
  // view, and a second build in the same test puts it back.
  placeholder_held = adopt(VESK_STATUS_PAGE(g_object_ref_sink(placeholder)));
  set_status_page_content(placeholder, "About and Diagnostics", "", "dialog-information-symbolic");
  adw_view_stack_set_visible_child_name(view_stack, "general");

  // Every applied refresh looks for installs drupd runs; none does.
  configurator->changes_fallback = std::vector<ChangeInProgress>{};
  // Answers any inspection with just the slot it was asked about and defaults for the rest. Tests
  // that need more replace this function.
  port->inspect = [](const ProviderSlot& slot, std::size_t) {
    ProviderInspection inspection;
    inspection.provider = slot;
    return inspection;
  };
}

// The user interface goes first because its options point to the task scope that belongs to the
// application. After TearDown the pointer is already empty and the reset does nothing.
ModelViewsTest::~ModelViewsTest() {
  ui.reset();
  if (application) {
    // Cancels what is still waiting in the application's scope.
    g_object_unref(application);
  }
}

void ModelViewsTest::TearDown() {
  ui.reset();
  UiTest::TearDown();
}

// Queues one answer for the package listing and one for the refresh, both from the same
// connections, so that the two agree.
void ModelViewsTest::script_refresh(const BackendConnections& connections) {
  script_packages(connections);
  port->refresh_answers.push_back(connections);
}

// Queues the package listing alone; the caller supplies the refresh answer itself.
void ModelViewsTest::script_packages(const BackendConnections& connections) {
  port->package_answers.push_back(packages_of(connections));
}

// The answers are queued first because creating the user interface is what starts the refresh
// waited for here; nothing else requests it. The waits use EXPECT, so a timeout is reported but
// the test goes on.
void ModelViewsTest::build(const BackendConnections& connections) {
  script_refresh(connections);
  build_over(port, configurator);
  EXPECT_TRUE(wait_for_refresh());
  // The look for running installs that follows the refresh reads drupd's
  // changes before the test scripts any of its own.
  EXPECT_TRUE(iterate_until([&] { return ui->tasks_idle(); }));
}

// Scripts nothing and waits for nothing, so the caller does both. When a user interface already
// exists, the new one is created before the old one is released.
void ModelViewsTest::build_over(std::shared_ptr<BackendPort> backend,
                                std::shared_ptr<SystemConfiguratorPort> configurator_port) {
  ui = BackendUi::create(parts_over(std::move(backend), std::move(configurator_port)));
}

// The options are copied, so a change to them after the build doesn't reach the running user
// interface. The clock is read through the fixture on every call, so moving clock_now does take
// effect later, and the result must not outlive the fixture.
BackendUiParts
ModelViewsTest::parts_over(std::shared_ptr<BackendPort> backend,
                           std::shared_ptr<SystemConfiguratorPort> configurator_port) {
  BackendUiParts parts;
  parts.backend = std::move(backend);
  parts.configurator = std::move(configurator_port);
  parts.view_stack = retain(view_stack);
  parts.model_navigation = retain(model_nav);
  parts.diagnostics_navigation = retain(diagnostics_nav);
  parts.diagnostics_placeholder = retain(placeholder);
  parts.toasts = retain(overlay);
  parts.general_page = general;
  parts.language_group = retain(language_group);
  parts.clock = [this] { return clock_now; };
  parts.options = options;
  return parts;
}

// True as soon as no refresh is pending, which also holds when none was requested. Call it after
// the request.
bool ModelViewsTest::wait_for_refresh() {
  return iterate_until([&] { return !ui->controller->refresh_pending(); });
}

void ModelViewsTest::inspect_over_controller(const std::string& package) {
  start_provider_inspection(ui->controller, package, controller_reads);
}

// Emits the signal directly instead of imitating a pointer press, so the handlers run even if the
// button is hidden or insensitive. A test that cares about that has to check it separately.
void ModelViewsTest::click_install_button() {
  g_signal_emit_by_name(general.install_button.get(), "clicked");
}

// The loader holds its own copy of the list, so it doesn't depend on this call's argument staying
// alive.
bool ModelViewsTest::learn_languages(std::vector<std::string> languages) {
  ui->load_user_languages([languages] { return languages; });
  return iterate_until([&] { return ui->user_languages() == languages; });
}

// Begins and finishes the operation back to back, with no main loop turn in between. If begin
// refuses, the assertion leaves only this function and the calling test carries on.
void ModelViewsTest::end_switch_from_elsewhere(const ProviderSlot& target) {
  std::optional<BegunOperation> begun = ui->operations->begin(SwitchingModel{target});
  ASSERT_TRUE(begun);
  ui->operations->finish(begun->id);
}

// Call this before building, since the options are copied then. Every timer made afterwards shares
// one record, through which the tests see a pause and end it.
void ModelViewsTest::hold_install_pauses() {
  install_pauses->hold = true;
  options.install_timer = [record = install_pauses] { return std::make_unique<FakeTimer>(record); };
}

// Needs hold_install_pauses before the build, because success means that a pause is being held.
// The change is queued twice: once in the list that the refresh looks through and once as the
// first read of that install. Total is divided first and exactly: 42 percent gives 10'000'000'000
// * 42 = 420'000'000'000 bytes done.
bool ModelViewsTest::find_running_install(const std::string& id, const std::string& package,
                                          int percent) {
  // Far more bytes than any offer expects: the percent is the tasks' own.
  constexpr std::uint64_t total = 1'000'000'000'000;
  const ChangeInProgress change =
      downloading(id, "install-drup", package, total / 100 * percent, total);
  configurator->changes_answers.push_back(std::vector<ChangeInProgress>{change});
  configurator->read_answers.push_back(change);
  // Counted before the refresh, so that reads from earlier installs don't satisfy the wait below.
  const std::size_t reads = configurator->reads.size();
  // Repeats the controller's current connections, so the refresh brings no change of its own and
  // only the install is new.
  script_refresh(backend_controller_view(*ui->controller));
  clock_now += 1000 * one_ms;
  ui->request_backend_refresh();
  return wait_for_refresh() && iterate_until([&] {
           return configurator->reads.size() > reads && install_pauses->waiting.has_value();
         });
}

// Ends the held pause and lets the install's follower read next. Returns false when no pause was
// held or no read followed; in the first case next stays queued and would answer a later read.
bool ModelViewsTest::move_install_on(ChangeInProgress next) {
  configurator->read_answers.push_back(std::move(next));
  // Empties the slot before the pause ends, so whatever waits there afterwards is a new pause.
  std::optional<OneShotSender<bool>> waiting = std::exchange(install_pauses->waiting, std::nullopt);
  if (!waiting)
    return false;
  // Taken before the send, since the read may happen as soon as the pause ends.
  const std::size_t reads = configurator->reads.size();
  std::move(*waiting).send(true);
  if (!iterate_until([&] { return configurator->reads.size() > reads; }))
    return false;
  // The read having been made doesn't mean its answer has been applied; this lets the pending work
  // finish before the test looks at the widgets.
  drain();
  return true;
}

// Reads the live widgets, not the model behind them. The visible flag is each widget's own, so it
// doesn't matter whether the window is on screen.
std::vector<ShownRow> ModelViewsTest::rows() const {
  std::vector<ShownRow> shown;
  for (const ModelRow& row : ui->chooser().rows()) {
    ShownRow out;
    out.title = adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.row.get()));
    // May be null, and a std::string must not be made from a null pointer.
    const char* subtitle = adw_action_row_get_subtitle(row.row);
    out.subtitle = subtitle ? subtitle : "";
    out.radio = row.radio != nullptr;
    out.active = row.radio && gtk_check_button_get_active(row.radio);
    out.pill = gtk_widget_get_visible(GTK_WIDGET(row.pill));
    // Text left in a hidden pill is reported as empty, so it can't make two rows differ.
    out.pill_text = out.pill ? gtk_label_get_text(row.pill) : "";
    out.spinning =
        gtk_widget_get_visible(GTK_WIDGET(row.spinner)) && gtk_spinner_get_spinning(row.spinner);
    shown.push_back(out);
  }
  return shown;
}

// The first row with this title decides. Null means either that no row has the title or that the
// row found has no radio button.
GtkCheckButton* ModelViewsTest::radio_of(const std::string& title) const {
  for (const ModelRow& row : ui->chooser().rows())
    if (title == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.row.get())))
      return row.radio;
  return nullptr;
}

// Gives one entry per visible, non-empty label, so a single toast can add several texts. Toasts
// are recognised by their type name.
std::vector<std::string> ModelViewsTest::toast_texts() const {
  std::vector<std::string> texts;
  for (GtkWidget* toast : find_widgets(GTK_WIDGET(overlay), [](GtkWidget* w) {
         return std::string_view(G_OBJECT_TYPE_NAME(w)) == "VeskToastWidget";
       }))
    for (GtkWidget* label : find_widgets(
             toast, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_get_visible(w); }))
      if (*gtk_label_get_text(GTK_LABEL(label)))
        texts.push_back(gtk_label_get_text(GTK_LABEL(label)));
  return texts;
}

// Empty both when the visible page is not a status page and when its title is unset.
std::string ModelViewsTest::model_page_title() const {
  NavigationPage* page = navigation_view_get_visible_page(model_nav);
  if (!VESK_IS_STATUS_PAGE(page))
    return {};
  const char* title = adw_status_page_get_title(status_page_get_status(VESK_STATUS_PAGE(page)));
  return title ? title : "";
}

std::string ModelViewsTest::group_description() const {
  const char* text = adw_preferences_group_get_description(general.model_group);
  return text ? text : "";
}

// Reads the group's own flag; a parent made insensitive would not show here.
bool ModelViewsTest::group_sensitive() const {
  return gtk_widget_get_sensitive(GTK_WIDGET(general.model_group.get()));
}

} // namespace vesk::test
