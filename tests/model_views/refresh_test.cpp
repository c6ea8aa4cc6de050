// How the model views are refreshed and stopped: the throttled entry
// points, background and visible refreshes, inspections by tab, the stored
// package list, stale refreshes, the user's languages, the set-up action
// and the cancellation when the window closes.
#include "log_checks.hpp"
#include "model_views/diagnostics_views.hpp"
#include "model_views/model_refresh.hpp"
#include "ui/onboarding_window.hpp"
#include "model_tab_fixture.hpp"
#include "probes/probe_adapters.hpp"

#include <gmock/gmock.h>

#include <algorithm>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A backend whose inspections another port answers until the test hands
// them over: what they read is kept out of the handed port's journal.
class HandedOverPort final : public BackendPort {
public:
  HandedOverPort(std::shared_ptr<BackendPort> first, std::shared_ptr<BackendPort> then)
      : first_(std::move(first)), then_(std::move(then)) {}
  bool handed = false;

  Task<vesk::expected<std::vector<InstalledDrup>, BackendError>>
  list_installed_packages(CancellationToken token) override {
    return then_->list_installed_packages(std::move(token));
  }
  Task<vesk::expected<BackendConnections, BackendError>>
  read_backend_connections(CancellationToken token) override {
    return then_->read_backend_connections(std::move(token));
  }
  Task<vesk::expected<BackendConnections, BackendError>>
  refresh_backend_connections(CancellationToken token) override {
    return then_->refresh_backend_connections(std::move(token));
  }
  Task<ProviderInspection> inspect_provider(ProviderSlot slot, CancellationToken token) override {
    return (handed ? then_ : first_)->inspect_provider(std::move(slot), std::move(token));
  }

private:
  std::shared_ptr<BackendPort> first_;
  std::shared_ptr<BackendPort> then_;
};

class RefreshTest : public ModelTabTest {
public:
  std::size_t count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(port->journal->begin(), port->journal->end(), call));
  }
  std::size_t refreshes() const { return count("refresh_backend_connections"); }
  std::size_t inspections() const {
    return static_cast<std::size_t>(
        std::count_if(port->journal->begin(), port->journal->end(), [](const std::string& line) {
          return line.starts_with("inspect_provider");
        }));
  }
};

TEST_F(RefreshTest, RequestsWithin250MsStartOneRefresh) {
  build(parakeet_active);
  ASSERT_EQ(refreshes(), 1u);
  script_refresh(parakeet_active);
  ui->request_backend_refresh();
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_EQ(refreshes(), 2u);

  // Within 250 ms: ignored, though the refresh has ended meanwhile.
  clock_now += 249 * one_ms;
  ui->request_backend_refresh();
  drain();
  EXPECT_EQ(refreshes(), 2u);

  // 250 ms after the last accepted request: a refresh.
  clock_now += 1 * one_ms;
  script_refresh(parakeet_active);
  ui->request_backend_refresh();
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_EQ(refreshes(), 3u);

  // A request while a refresh runs is accepted (it moves the mark): it
  // starts nothing then, and one more refresh once the running one ended.
  clock_now += 300 * one_ms;
  const TaskGate in_flight;
  port->hold = in_flight;
  script_refresh(parakeet_active);
  ui->request_backend_refresh();
  ASSERT_TRUE(iterate_until([&] { return in_flight.waiting() > 0; }));
  const std::size_t listings = count("list_installed_packages");
  clock_now += 300 * one_ms;
  ui->request_backend_refresh();
  drain();
  EXPECT_EQ(count("list_installed_packages"), listings) << "nothing starts while the refresh runs";
  port->hold.reset();
  script_refresh(parakeet_active);
  in_flight.open();
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_EQ(refreshes(), 5u) << "the kept request's refresh ran";
  // The mark moved to that request: 249 ms after it is still too soon.
  clock_now += 249 * one_ms;
  ui->request_backend_refresh();
  drain();
  EXPECT_EQ(refreshes(), 5u);
}

// Each request that arrives while a visible refresh runs may follow a change
// that refresh read the machine before: the refresh that runs after it reads
// the machine anew, one for any number of requests, and none when a newer
// refresh that reads the connections itself began meanwhile.
TEST_F(RefreshTest, ARequestWhileARefreshRunsGetsOneRefreshThatReadsAfterIt) {
  const BackendConnections whisper = connections_of({whisper_slot}, {whisper_slot});
  struct Case {
    const char* name;
    int requests;          // accepted requests while the first refresh runs
    bool newer_refresh;    // a switch from elsewhere ends meanwhile
    std::size_t refreshes; // reads of the connections after the first
  };
  const Case cases[] = {
      {"one request", 1, false, 1},
      {"three requests", 3, false, 1},
      {"a newer refresh began meanwhile", 2, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(parakeet_active);
    const std::size_t before = refreshes();
    // The first refresh reads the connections before the change, and rests.
    const TaskGate in_flight;
    port->hold = in_flight;
    port->held_calls = {"refresh_backend_connections"};
    script_refresh(parakeet_active);
    clock_now += 1000 * one_ms;
    ui->request_backend_refresh();
    ASSERT_TRUE(iterate_until([&] { return in_flight.waiting() > 0; }));
    // The change: the machine now has Whisper active.
    for (int i = 0; i < c.requests; ++i) {
      clock_now += 300 * one_ms;
      ui->request_backend_refresh();
    }
    if (c.newer_refresh) {
      script_refresh(whisper);
      end_switch_from_elsewhere(whisper_slot);
    } else {
      script_refresh(whisper);
    }
    port->hold.reset();
    port->held_calls.clear();
    in_flight.open();
    ASSERT_TRUE(wait_for_refresh());
    drain();
    EXPECT_EQ(refreshes() - before, 1 + c.refreshes);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].title, "Whisper") << "what the views show was read after the change";
    ui.reset();
  }
}

TEST_F(RefreshTest, AWindowActivationRefreshesOnlyWhenNothingElseIs) {
  build(parakeet_active);
  const std::int64_t first_ticket = clock_now;
  // Under 2 s after the last ticket: nothing.
  ui->refresh_backend_on_focus(first_ticket + 1999 * one_ms);
  drain();
  EXPECT_EQ(refreshes(), 1u);

  // While an operation holds the gate: nothing.
  std::optional<BegunOperation> held = ui->operations->begin(
      ApplyingSetting{"vesk-parakeet", "sleep-idle-seconds", std::int64_t{600}});
  ASSERT_TRUE(held);
  ui->refresh_backend_on_focus(first_ticket + 10'000 * one_ms);
  drain();
  EXPECT_EQ(refreshes(), 1u);
  ui->operations->finish(held->id);

  // Otherwise a background refresh: no refresh is shown as running.
  script_refresh(parakeet_active);
  ui->refresh_backend_on_focus(first_ticket + 10'000 * one_ms);
  EXPECT_FALSE(ui->controller->refreshing());
  EXPECT_TRUE(ui->controller->refresh_pending());
  // While it is pending, another activation starts nothing.
  ui->refresh_backend_on_focus(first_ticket + 20'000 * one_ms);
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_EQ(refreshes(), 2u);
}

TEST_F(RefreshTest, AnUnchangedBackgroundRefreshInspectsNothingButDropsFinishedInstalls) {
  hold_install_pauses();
  build(parakeet_active);
  script_refresh(parakeet_active);
  adw_view_stack_set_visible_child_name(view_stack, "diagnostics");
  ASSERT_TRUE(wait_for_refresh());                                // the tab's own refresh...
  ASSERT_TRUE(iterate_until([&] { return inspections() == 2; })); // ...inspects both
  // drupd installs FunASR for another program; it finishes, and the refresh
  // that follows drops it.
  ASSERT_TRUE(find_running_install("8", "vesk-funasr", 50));
  ChangeInProgress done;
  done.id = "8";
  done.ready = true;
  done.status = "Done";
  script_refresh(parakeet_active);
  ASSERT_TRUE(move_install_on(done));
  ASSERT_TRUE(wait_for_refresh());
  // And IndicConformer, 10% of the way, runs on.
  ASSERT_TRUE(find_running_install("9", "vesk-indicconformer", 10));
  drain();
  const std::size_t journal = port->journal->size();
  script_refresh(parakeet_active);
  ui->refresh_backend_on_focus(clock_now + 10'000 * one_ms);
  ASSERT_TRUE(wait_for_refresh());
  drain();
  EXPECT_EQ(port->journal->size(), journal + 2) << "the two reads, no inspection";
  // Only the finished install is dropped.
  for (const ModelFamily family : model_families)
    EXPECT_EQ(ui->package_install_state(family_package_name(family)),
              family == ModelFamily::IndicConformer ? std::optional(InstallState::progress(10))
                                                    : std::nullopt)
        << family_package_name(family);
  EXPECT_TRUE(ui->diagnostics_input().inventory_known);
}

TEST_F(RefreshTest, OnlyTheDiagnosticsTabInspectsOnAVisibleRefresh) {
  build(parakeet_active);
  EXPECT_EQ(inspections(), 0u) << "the first refresh, on the General tab";
  script_refresh(parakeet_active);
  clock_now += 1000 * one_ms;
  ui->request_backend_refresh();
  ASSERT_TRUE(wait_for_refresh());
  drain();
  EXPECT_EQ(inspections(), 0u);

  // Showing the Diagnostics tab refreshes, and the refresh inspects every provider.
  script_refresh(parakeet_active);
  clock_now += 1000 * one_ms;
  adw_view_stack_set_visible_child_name(view_stack, "diagnostics");
  ASSERT_TRUE(wait_for_refresh());
  ASSERT_TRUE(iterate_until([&] { return inspections() == 2; }));
  EXPECT_TRUE(provider_entry(*ui->controller, "vesk-parakeet")->inspection);
  EXPECT_TRUE(provider_entry(*ui->controller, "vesk-whisper")->inspection);
}

TEST_F(RefreshTest, TheModelTabInspectsTheShownProviderWhileItIsShown) {
  build(parakeet_active);
  const TaskGate inspected;
  port->hold = inspected;
  port->held_calls = {"inspect_provider"};
  adw_view_stack_set_visible_child_name(view_stack, "model");
  ASSERT_TRUE(iterate_until([&] { return inspections() == 1; }));
  EXPECT_EQ(port->journal->back(), "inspect_provider vesk-parakeet");
  const CancellationToken first = port->tokens.back();
  EXPECT_TRUE(provider_entry(*ui->controller, "vesk-parakeet")->inspecting);

  // Leaving the tab cancels it; coming back starts a new one.
  adw_view_stack_set_visible_child_name(view_stack, "general");
  EXPECT_TRUE(first.is_cancelled()) << "the tab counted as visible";
  adw_view_stack_set_visible_child_name(view_stack, "model");
  ASSERT_TRUE(iterate_until([&] { return inspections() == 2; }));
  const CancellationToken second = port->tokens.back();
  inspected.open();
  ASSERT_TRUE(iterate_until(
      [&] { return provider_entry(*ui->controller, "vesk-parakeet")->inspection.has_value(); }));
  EXPECT_FALSE(second.is_cancelled());

  // Hidden again, a new shown provider is not inspected.
  adw_view_stack_set_visible_child_name(view_stack, "general");
  script_refresh(connections_of({parakeet_slot, whisper_slot}, {whisper_slot}));
  clock_now += 1000 * one_ms;
  ui->request_backend_refresh();
  ASSERT_TRUE(wait_for_refresh());
  drain();
  EXPECT_EQ(provider_entry(*ui->controller, "vesk-whisper")->connection, ConnectionMark::Connected);
  EXPECT_EQ(inspections(), 2u);
}

TEST_F(RefreshTest, AModelTabShownAtTheStartCountsAsVisible) {
  adw_view_stack_set_visible_child_name(view_stack, "model");
  build(parakeet_active);
  ASSERT_TRUE(iterate_until([&] { return inspections() == 1; })) << "the tab counts as visible";
}

TEST_F(RefreshTest, AFailedPackageListingLeavesAnErrorLineUntilTheNextOne) {
  build(parakeet_active);
  EXPECT_EQ(ui->diagnostics_input().installed, packages_of(parakeet_active));
  EXPECT_THAT(ui->diagnostics_input().read_failures, IsEmpty());

  port->package_answers.push_back(vesk::unexpected(
      new_backend_error(BackendSurface::drup_inventory,
                        "drupd said no to " + std::string(g_get_home_dir()) + "/x secret=1", "")));
  port->refresh_answers.push_back(parakeet_active);
  clock_now += 1000 * one_ms;
  ui->request_backend_refresh();
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_THAT(ui->diagnostics_input().installed, IsEmpty());
  EXPECT_EQ(ui->diagnostics_input().read_failures,
            std::vector<std::string>{"Installed drups: drupd said no to ~/x secret=[redacted]"});

  script_refresh(parakeet_active);
  clock_now += 1000 * one_ms;
  ui->request_backend_refresh();
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_THAT(ui->diagnostics_input().read_failures, IsEmpty());
  EXPECT_EQ(ui->diagnostics_input().installed, packages_of(parakeet_active));
}

TEST_F(RefreshTest, OfTwoQuickRefreshesTheFirstIsDropped) {
  build(parakeet_active);
  // The connections' reads wait until the test has started the second.
  const TaskGate in_flight;
  port->hold = in_flight;
  port->held_calls = {"refresh_backend_connections"};
  const BackendConnections whisper = connections_of({whisper_slot}, {whisper_slot});
  script_refresh(parakeet_active);
  // Two switches from other windows end, one right after the other: each
  // end asks for a visible refresh.
  end_switch_from_elsewhere(parakeet_slot);
  ASSERT_TRUE(iterate_until([&] { return refreshes() == 2; }));
  const CancellationToken first = port->tokens.back();
  script_refresh(whisper);
  end_switch_from_elsewhere(whisper_slot);
  EXPECT_TRUE(first.is_cancelled());
  in_flight.open();
  ASSERT_TRUE(
      iterate_until([&] { return refreshes() == 3 && !ui->controller->refresh_pending(); }));
  drain();
  EXPECT_EQ(ui->diagnostics_input().installed, packages_of(whisper));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].title, "Whisper");
}

TEST_F(RefreshTest, TheUsersLanguagesAreLookedUpOffTheMainThread) {
  build(connections_of({whisper_slot}, {whisper_slot}));
  const GThread* main_thread = g_thread_self();
  const GThread* lookup_thread = nullptr;
  ui->load_user_languages([&] {
    lookup_thread = g_thread_self();
    return std::vector<std::string>{"de"};
  });
  ASSERT_TRUE(iterate_until([&] { return rows()[0].pill_text == "Best for Deutsch"; }))
      << "the languages were stored and the chooser re-rendered";
  EXPECT_NE(lookup_thread, main_thread);
}

TEST_F(RefreshTest, CancellingThePendingWorkEndsEveryPieceOfIt) {
  // A setting apply holds the gate (the user set 600 on the Model tab; its
  // read-back rests); an inspection and a refresh run. The apply reads the
  // provider through a port of its own.
  auto settings = std::make_shared<ScriptedBackendPort>();
  settings->inspect = [](const ProviderSlot& slot, std::size_t) {
    return inspection_of(slot, {{"sleep-idle-seconds", std::int64_t{300}}});
  };
  auto backend = std::make_shared<HandedOverPort>(settings, port);
  hold_applies();
  script_refresh(parakeet_active);
  build_over(backend, configurator);
  ASSERT_TRUE(wait_for_refresh());
  show_model_tab();
  ASSERT_TRUE(iterate_until([&] { return shown_row("sleep-idle-seconds") != nullptr; }));
  ASSERT_TRUE(apply_and_hold("sleep-idle-seconds", "600", {}, settings.get()));
  backend->handed = true;
  const std::optional<PendingSettingApply> apply =
      ui->provider_pages().pending_apply("vesk-parakeet");
  ASSERT_TRUE(apply);
  // The port holds its answers from the refresh's read of the connections
  // on: the refresh and the inspection are both still running when the
  // work is cancelled.
  TaskGate answers;
  port->on_call = [this, answers](const std::string& call) {
    if (call == "refresh_backend_connections")
      port->hold = answers;
  };
  script_refresh(parakeet_active);
  clock_now += 1000 * one_ms;
  ui->request_backend_refresh();
  ASSERT_TRUE(iterate_until([&] { return refreshes() == 2; }));
  const CancellationToken refresh = port->tokens.back();
  inspect_over_controller("vesk-whisper");
  ASSERT_TRUE(iterate_until([&] { return inspections() == 1; }));
  const CancellationToken inspection = port->tokens.back();
  const CancellationToken installs = ui->installs().new_context()->token;

  ui->cancel_pending_work();
  EXPECT_EQ(ui->operations->running_kind(), OperationKind::ApplyModelSettings)
      << "the apply keeps the gate until its run ends";
  EXPECT_TRUE(apply->token.is_cancelled());
  EXPECT_FALSE(ui->provider_pages().applying("vesk-parakeet"));
  EXPECT_TRUE(inspection.is_cancelled());
  EXPECT_TRUE(refresh.is_cancelled());
  EXPECT_TRUE(installs.is_cancelled());
  // The cancelled refresh still hands its result in, and it is applied.
  answers.open();
  ASSERT_TRUE(wait_for_refresh());

  // Dropping the state does the same, to an inspection still running.
  port->hold = TaskGate();
  inspect_over_controller("vesk-whisper");
  ASSERT_TRUE(iterate_until([&] { return inspections() == 2; }));
  const CancellationToken later = port->tokens.back();
  ui.reset();
  EXPECT_TRUE(later.is_cancelled());
}

TEST_F(RefreshTest, TheSetUpActionWaitsForTheCurrentChange) {
  std::shared_ptr<ProbeMachine> machine = new_probe_machine();
  StartupAdapters adapters = probe_machine_adapters(machine);
  Ref<AdwApplication> application_object = adopt(
      adw_application_new("com.halvaren.Vesk.Config.SetUpActionTest", G_APPLICATION_NON_UNIQUE));
  g_application_register(G_APPLICATION(application_object.get()), nullptr, nullptr);
  gtk_window_set_application(window, GTK_APPLICATION(application_object.get()));
  BackendUiParts parts = parts_over(adapters.backend, adapters.configurator);
  parts.components = adapters.components;
  parts.options = {};
  parts.options.lasting_tasks = &object_tasks(application);
  ui = BackendUi::create(std::move(parts));
  ASSERT_TRUE(wait_for_refresh());
  Ref<GSimpleAction> action = adopt(g_simple_action_new("setup", nullptr));

  // A wizard's set-up run holds the gate: no second wizard opens.
  std::optional<BegunOperation> held = ui->operations->begin(RunningSetUp{});
  ASSERT_TRUE(held);
  ui->run_setup_action(action, window);
  EXPECT_THAT(toast_texts(), ElementsAre("Wait for the current change to finish."));
  EXPECT_TRUE(g_action_get_enabled(G_ACTION(action.get())));
  ui->operations->finish(held->id);

  expect_log(G_LOG_LEVEL_MESSAGE, "onboarding assessment: *");
  const std::uint64_t reads = machine->backend_reads;
  ui->run_setup_action(action, window);
  EXPECT_FALSE(g_action_get_enabled(G_ACTION(action.get()))) << "disabled while it assesses";
  // Once assessed, the wizard opens over the window, and the action stays
  // disabled for as long as it is open.
  GtkApplication* application = GTK_APPLICATION(application_object.get());
  const auto wizard = [&]() -> GtkWindow* {
    for (GList* item = gtk_application_get_windows(application); item; item = item->next)
      if (VESK_IS_ONBOARDING_WINDOW(item->data))
        return GTK_WINDOW(item->data);
    return nullptr;
  };
  ASSERT_TRUE(iterate_until([&] { return wizard() != nullptr; }));
  EXPECT_GT(machine->backend_reads, reads) << "the assessment read the machine";
  EXPECT_TRUE(gtk_window_get_modal(wizard()));
  EXPECT_EQ(gtk_window_get_transient_for(wizard()), window);
  drain();
  EXPECT_FALSE(g_action_get_enabled(G_ACTION(action.get()))) << "disabled while the wizard is open";
  // Its window's going enables the action again and re-reads the machine.
  // The refresh that the held run's end began may still gather the
  // Diagnostics facts on a busy machine: the reads counted from here on are
  // the close's own once it has ended.
  ASSERT_TRUE(wait_for_refresh());
  clock_now += 1'000'000;
  const std::uint64_t before_close = machine->backend_reads;
  gtk_window_close(wizard());
  ASSERT_TRUE(iterate_until([&] { return g_action_get_enabled(G_ACTION(action.get())); }));
  EXPECT_EQ(wizard(), nullptr);
  EXPECT_TRUE(iterate_until([&] { return machine->backend_reads > before_close; }));
  gtk_window_set_application(window, nullptr);
}

} // namespace
} // namespace vesk::test
