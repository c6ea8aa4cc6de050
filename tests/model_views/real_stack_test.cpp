// The model views over the real adapters: DrupBackend and the system
// configurator over a fake drupd on a temporary socket, and a fake
// systemctl first on PATH. drupd's answers can be held at a gate the test
// opens, as a slow daemon holds them.
#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "fake_drupd.hpp"
#include "fake_system_commands.hpp"
#include "log_checks.hpp"
#include "model_views_fixture.hpp"
#include "thread_gate.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/visible_dialog.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <atomic>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One entry of the "slots" array. The doubled braces are fmt's escapes for literal ones; the
// connection passed as the last argument isn't parsed as a format, so its braces stay single.
// Unconnected, the entry ends in "connections":[].
std::string slot_json(const ProviderSlot& slot, bool connected) {
  return fmt::format(R"({{"drup":"{}","slot":"{}","attrs":{{"content":"inference-provider",)"
                     R"("task":"speech-to-text"}},"connections":[{}]}})",
                     slot.package, slot.slot,
                     connected ? R"({"drup":"vesk","plug":"backend"})" : "");
}

// Parakeet is listed before Whisper, which is why the tests find Parakeet at rows()[0] and Whisper
// at rows()[1].
FakeReply connections_reply(bool parakeet, bool whisper) {
  return sync_reply(fmt::format(R"({{"slots":[{},{}]}})", slot_json(parakeet_slot, parakeet),
                                slot_json(whisper_slot, whisper)));
}

FakeReply packages_reply() {
  return sync_reply(R"([{"name":"vesk","version":"0.3.3"},{"name":"vesk-parakeet",)"
                    R"("version":"1.0"},{"name":"vesk-whisper","version":"1.0"}])");
}

class RealStackTest : public ModelViewsTest {
public:
  RealStackTest() {
    // The hook blocks its caller at the gate while the test keeps iterating the main loop. Each
    // arrived flag is set before the wait, so a test that sees it knows the request has come in
    // and is held.
    drupd.on_request([this](const std::string& request, std::size_t) {
      // The quote before connect keeps a request with "action":"disconnect" from matching, so the
      // disconnect that precedes it in a switch passes through.
      if (hold_connect && request.find(R"("action":"connect")") != std::string::npos) {
        connect_arrived = true;
        connect_gate.wait();
      }
      if (hold_connections && request.starts_with("GET /v2/connections")) {
        connections_arrived = true;
        connections_gate.wait();
      }
    });
  }

  // The first refresh: the packages and Parakeet connected, then the look
  // for running installs that follows every applied refresh.
  void build_real() {
    // Answers are queued in the order the requests come, so a push out of step would hand a
    // request the wrong body.
    drupd.push(packages_reply());
    drupd.push(connections_reply(true, false));
    drupd.push(sync_reply("[]"));
    build_over(backend, system);
    ASSERT_TRUE(wait_for_refresh());
    // Waiting for the third request gives the tests a fixed base: their later totals count on from
    // 3.
    ASSERT_TRUE(iterate_until([&] { return drupd.requests().size() == 3; }));
  }

  // Activates the row as a click would. The titles are compared as string_view, by content rather
  // than by pointer; a missing row fails the test instead of passing unnoticed.
  void choose_whisper() {
    for (const ModelRow& row : ui->chooser().rows())
      if (std::string_view("Whisper") ==
          adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.row.get())))
        return adw_action_row_activate(row.row);
    ADD_FAILURE() << "no Whisper row";
  }

  // The order of these members matters: the command directory comes before what is set up in it,
  // and the fake drupd before the client that takes its socket path.
  TempDir dir;
  PathPrefix path{dir / "bin"};
  FakeSystemctl systemctl{dir / "bin", dir / "systemctl.log"};
  FakeDrupd drupd;
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  std::shared_ptr<DrupdClient> client = std::make_shared<DrupdClient>(
      drupd.socket_path(), DrupdTimeouts{.change_poll_interval = 10ms});
  // The configurator and the backend share one runner and one client, so the switch and the
  // refreshes draw on the same queue of answers.
  std::shared_ptr<SystemConfigurator> system =
      std::make_shared<SystemConfigurator>("vesk-config", runner, client);
  std::shared_ptr<DrupBackend> backend = std::make_shared<DrupBackend>(runner, client);

  // Atomic because the request hook and the test's main loop use these flags from different
  // threads.
  std::atomic<bool> hold_connect{false};
  std::atomic<bool> connect_arrived{false};
  Gate connect_gate;
  std::atomic<bool> hold_connections{false};
  std::atomic<bool> connections_arrived{false};
  Gate connections_gate;
};

TEST_F(RealStackTest, WhileTheConnectIsHeldWhisperSpinsThenIsChosenQuietly) {
  build_real();
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_TRUE(rows()[0].active);

  // The switch: the connections, drupd's changes, the disconnect and the
  // connect (held), the restart, the read back; then the views' refresh,
  // which takes the read back's connections.
  drupd.push(connections_reply(true, false));
  drupd.push(sync_reply("[]"));
  drupd.push(sync_reply("null"));
  // This answers the connect, and is queued now although the gate keeps it back until the test
  // opens it.
  drupd.push(sync_reply("null"));
  drupd.push(connections_reply(false, true));
  drupd.push(packages_reply());
  drupd.push(sync_reply("[]"));
  hold_connect = true;
  choose_whisper();
  ASSERT_TRUE(iterate_until([&] { return connect_arrived.load(); }));
  // Gives a wrong early change of the rows time to show before they are checked.
  settle();
  EXPECT_TRUE(rows()[1].spinning);
  EXPECT_FALSE(rows()[1].active) << "chosen only once the switch is done";
  EXPECT_TRUE(rows()[0].active);
  EXPECT_FALSE(rows()[0].spinning);
  EXPECT_TRUE(group_sensitive());

  connect_gate.open();
  // Ten requests are the 3 of the build plus the 7 answers queued above. The count alone would be
  // met as the last request arrives, so the operation and the refresh must have ended too.
  ASSERT_TRUE(iterate_until([&] {
    return !ui->operations->running_kind() && drupd.requests().size() == 10 &&
           !ui->controller->refresh_pending();
  }));
  settle();
  EXPECT_TRUE(rows()[1].active);
  EXPECT_FALSE(rows()[0].active);
  EXPECT_FALSE(rows()[1].spinning);
  EXPECT_TRUE(group_sensitive());
  EXPECT_THAT(toast_texts(), IsEmpty());
  // Comparing the whole log also proves that the service was restarted just once.
  EXPECT_EQ(read_file(dir / "systemctl.log"), "systemctl --user restart drup.vesk.vesk.service\n");
}

TEST_F(RealStackTest, ARefusedConnectShowsAToastWithDetails) {
  build_real();
  drupd.push(connections_reply(true, false));
  drupd.push(sync_reply("[]"));
  drupd.push(sync_reply("null"));
  drupd.push(error_reply(403, "login-required", "access denied"));
  // Neither provider is connected here: Parakeet's disconnect had succeeded before Whisper's
  // connect was refused.
  drupd.push(connections_reply(false, false)); // read after the failure
  drupd.push(sync_reply("null"));              // the reconnect of Parakeet
  drupd.push(connections_reply(true, false));
  drupd.push(packages_reply());
  drupd.push(sync_reply("[]"));
  expect_log(G_LOG_LEVEL_MESSAGE, "switch to vesk-whisper: *access denied*");
  choose_whisper();
  // Twelve requests: the 3 of the build and the 9 queued above, including the reconnect and the
  // read that follows it.
  ASSERT_TRUE(iterate_until([&] {
    return !ui->operations->running_kind() && drupd.requests().size() == 12 &&
           !ui->controller->refresh_pending();
  }));
  settle();
  // The toast's message and its button's label, the only visible texts.
  EXPECT_THAT(toast_texts(), ElementsAre("Changing to Whisper failed", "Details"));
  EXPECT_TRUE(rows()[0].active) << "Parakeet is connected again";

  const std::optional<OpenedFailureReport> report =
      open_failure_details(GTK_WIDGET(overlay), window);
  ASSERT_TRUE(report);
  EXPECT_THAT(report->details, ::testing::HasSubstr("Final connections: connected: vesk-parakeet"));
  EXPECT_THAT(report->details, ::testing::HasSubstr("access denied"));
}

TEST_F(RealStackTest, AHeldConnectionsAnswerLeavesTheMainLoopTurning) {
  build_real();
  LoopTicker ticker;
  drupd.push(packages_reply());
  drupd.push(connections_reply(true, false));
  drupd.push(sync_reply("[]"));
  // Set only after build_real, whose own read of the connections would otherwise stop at the gate.
  hold_connections = true;
  // One second in the clock's microseconds, well past the 250 ms in which a repeated request is
  // ignored.
  clock_now += 1'000'000;
  ui->request_backend_refresh();
  ASSERT_TRUE(iterate_until([&] { return connections_arrived.load(); }));
  // Counted from the held request's arrival, so ticks from before the hold don't help reach the
  // ten.
  const int before = ticker.ticks();
  EXPECT_TRUE(iterate_until([&] { return ticker.ticks() - before >= 10; }))
      << "a 10 ms timer kept firing while drupd held its answer";
  // Still pending, so the ticks fell while the answer was held and not after the refresh had
  // ended.
  EXPECT_TRUE(ui->controller->refresh_pending());
  connections_gate.open();
  ASSERT_TRUE(wait_for_refresh());
  ticker.stop();
}

} // namespace
} // namespace vesk::test
