// The answer of vesk-config to SIGTERM, SIGINT and SIGHUP, in a process of
// its own (app-helper signals): the application quits as app.quit does, a
// model switch it left running ends with one model connected and the daemon
// restarted, and a second signal or the time limit ends the process at once.
// drupd is a fake one that keeps the connections and holds one request at a
// gate; systemctl is a script on PATH that records the restart.
#include "child_process.hpp"
#include "fake_drup.hpp"
#include "fake_drupd.hpp"
#include "fake_system_commands.hpp"
#include "platform-core/glib_ptr.hpp"
#include "thread_gate.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;

// Which request drupd holds until the test lets it go.
enum class Held {
  Assessment, // the first request of the start-up assessment
  Disconnect, // the switch's disconnect of Parakeet
  Connect,    // the switch's connect of Whisper
};

// The helper as a running child: its lines as they come, and signals.
class HelperRun {
public:
  HelperRun(const std::string& socket, int limit_ms) {
    const std::string helper = build_program("VESK_APP_HELPER");
    const std::string limit = std::to_string(limit_ms);
    ErrorSlot error;
    child_ = adopt(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.out(), helper.c_str(),
                                    "signals", socket.c_str(), limit.c_str(), nullptr));
    if (!child_)
      throw std::runtime_error("cannot start app-helper: " + error.take().message);
    out_ = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(child_)));
    // A child that never ends would hang the reads below: it is killed.
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!ended_changed_.wait_for(lock, std::chrono::seconds(90), [this] { return ended_; })) {
        ADD_FAILURE() << "app-helper signals was still running after 90 s";
        g_subprocess_force_exit(child_);
      }
    });
  }
  ~HelperRun() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_changed_.notify_all();
    watchdog_.join();
  }
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;

  // Reads lines until `line` (true) or the end of the output (false).
  bool read_until(const std::string& line) {
    while (GCharPtr text{g_data_input_stream_read_line_utf8(out_, nullptr, nullptr, nullptr)}) {
      lines.push_back(text.str());
      if (lines.back() == line)
        return true;
    }
    return false;
  }

  void send(int signal) { g_subprocess_send_signal(child_, signal); }

  // Reads what is left and waits for the end: the exit status, or none when
  // a signal ended the child.
  std::optional<int> wait() {
    read_until("");
    g_subprocess_wait(child_, nullptr, nullptr);
    if (!g_subprocess_get_if_exited(child_))
      return std::nullopt;
    return g_subprocess_get_exit_status(child_);
  }

  std::vector<std::string> lines;

private:
  Ref<GSubprocess> child_;
  Ref<GDataInputStream> out_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::thread watchdog_;
};

// drupd, drup and systemctl of one run, with a main window that offers
// Parakeet (connected) and Whisper.
struct StandIns {
  explicit StandIns(Held held_request) : held(held_request) {
    for (const char* package : {"vesk-parakeet", "vesk-whisper"}) {
      const std::string app = std::string(package) + ".modelctl";
      drup.answer(fmt::format("info {}", package), fmt::format("commands:\n  - {}\n", app));
      drup.answer(fmt::format("run {} version --format=json", app), "{}\n");
      drup.answer(fmt::format("run {} status --format=json", app),
                  R"({"engine":"cpu","services":{"server":"active"}})");
      drup.answer(fmt::format("run {} list-models --format=json", app), R"({"models":[]})");
      drup.answer(fmt::format("run {} list-engines --format=json", app), R"({"engines":[]})");
      drup.answer(fmt::format("run {} get", app), "sleep-idle-seconds: 300\n");
    }
    drupd.set_router([this](const std::string& line) -> std::optional<FakeReply> {
      std::lock_guard lock(mutex);
      if (line.starts_with("GET /v2/system-info"))
        return sync_reply(R"({"features":{"user-daemons":{"enabled":true}}})");
      if (line.starts_with("GET /v2/drups "))
        return sync_reply(R"([{"name":"vesk","version":"0.3.3"},)"
                          R"({"name":"vesk-parakeet","version":"1.0"},)"
                          R"({"name":"vesk-whisper","version":"1.0"}])");
      if (line.starts_with("GET /v2/connections"))
        return sync_reply(connections_json());
      if (line.starts_with("GET /v2/changes?select=in-progress"))
        return sync_reply("[]");
      if (line.starts_with("POST /v2/interfaces"))
        return sync_reply("null");
      return error_reply(404, "not-found", "not found");
    });
    drupd.on_request([this](const std::string& request, std::size_t index) {
      const bool interface = request.starts_with("POST /v2/interfaces");
      const bool connect = interface && request.find(R"("action":"connect")") != std::string::npos;
      {
        std::lock_guard lock(mutex);
        if (interface)
          for (auto& [package, connected] : connected_slots)
            if (request.find("\"" + package + "\"") != std::string::npos)
              connected = connect;
      }
      const bool hold = (held == Held::Assessment && index == 0) ||
                        (held == Held::Disconnect && interface && !connect) ||
                        (held == Held::Connect && connect);
      if (hold && !arrived.is_open()) {
        arrived.open();
        let_go.wait();
      }
    });
  }

  std::string connections_json() const {
    std::string slots;
    for (const auto& [package, connected] : connected_slots)
      slots += fmt::format(R"({}{{"drup":"{}","slot":"provider","attrs":{{)"
                           R"("content":"inference-provider","task":"speech-to-text"}},)"
                           R"("connections":[{}]}})",
                           slots.empty() ? "" : ",", package,
                           connected ? R"({"drup":"vesk","plug":"backend"})" : "");
    return R"({"slots":[)" + slots + "]}";
  }

  std::map<std::string, bool> connected() {
    std::lock_guard lock(mutex);
    return connected_slots;
  }

  std::string restarts() const { return read_file(dir / "systemctl.log"); }

  TempDir dir;
  FakeDrup drup{dir.path()};
  FakeSystemctl systemctl{drup.bin(), dir / "systemctl.log"};
  const Held held;
  FakeDrupd drupd;
  // Opened by drupd when the held request has come; opened by the test to
  // let drupd answer it. (Declared after drupd: they open, and let its
  // thread go, before it stops.)
  Gate arrived;
  Gate let_go;
  std::mutex mutex;
  std::map<std::string, bool> connected_slots{{"vesk-parakeet", true}, {"vesk-whisper", false}};
};

// Choosing Whisper, then a signal while drupd holds one step of the switch:
// the window closes at once, the switch goes on to its end (Whisper the one
// model connected, the daemon restarted), and then the process ends by
// itself with status 0.
TEST(QuitOnSignals, ASignalDuringASwitchClosesTheWindowAndTheSwitchEnds) {
  const struct {
    const char* name;
    Held held;
    int signal;
  } cases[] = {
      {"SIGTERM during the disconnect", Held::Disconnect, SIGTERM},
      {"SIGTERM during the connect", Held::Connect, SIGTERM},
      {"SIGINT during the connect", Held::Connect, SIGINT},
      {"SIGHUP during the connect", Held::Connect, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIns stand_ins(c.held);
    HelperRun run(stand_ins.drupd.socket_path(), 30000);
    ASSERT_TRUE(run.read_until("chose Whisper")) << ::testing::PrintToString(run.lines);
    ASSERT_TRUE(stand_ins.arrived.wait_for(std::chrono::seconds(60)));
    run.send(c.signal);
    EXPECT_TRUE(run.read_until("windows closed")) << ::testing::PrintToString(run.lines);
    stand_ins.let_go.open();
    EXPECT_EQ(run.wait(), 0);
    EXPECT_THAT(run.lines,
                ElementsAre("window shown", "chose Whisper", "windows closed", "ended 0"));
    EXPECT_THAT(stand_ins.connected(),
                ElementsAre(std::pair{"vesk-parakeet", false}, std::pair{"vesk-whisper", true}));
    EXPECT_EQ(stand_ins.restarts(), "systemctl --user restart drup.vesk.vesk.service\n");
  }
}

// Once the window has closed for the first signal, the switch still held at
// its connect: a second signal of the three, or the limit on the answer to
// the first, ends the process at once with 128 and the signal's number,
// before drupd has answered.
TEST(QuitOnSignals, ASecondSignalOrTheTimeLimitEndsTheProcessAtOnce) {
  const struct {
    const char* name;
    int limit_ms;
    std::optional<int> second; // none: the limit runs out
    int status;
  } cases[] = {
      {"a second SIGTERM", 30000, SIGTERM, 128 + SIGTERM},
      {"SIGINT after SIGTERM", 30000, SIGINT, 128 + SIGINT},
      {"the time limit", 200, std::nullopt, 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIns stand_ins(Held::Connect);
    HelperRun run(stand_ins.drupd.socket_path(), c.limit_ms);
    ASSERT_TRUE(run.read_until("chose Whisper")) << ::testing::PrintToString(run.lines);
    ASSERT_TRUE(stand_ins.arrived.wait_for(std::chrono::seconds(60)));
    run.send(SIGTERM);
    EXPECT_TRUE(run.read_until("windows closed")) << ::testing::PrintToString(run.lines);
    if (c.second)
      run.send(*c.second);
    EXPECT_EQ(run.wait(), c.status);
    EXPECT_FALSE(stand_ins.let_go.is_open());
    EXPECT_THAT(run.lines, ElementsAre("window shown", "chose Whisper", "windows closed"));
    EXPECT_EQ(stand_ins.restarts(), "");
  }
}

// SIGTERM while drupd is slow to answer the start-up assessment: the
// start-up ends, no window is shown and the process ends with status 0
// before drupd has answered.
TEST(QuitOnSignals, ASignalDuringTheStartUpEndsItWithNoWindow) {
  StandIns stand_ins(Held::Assessment);
  HelperRun run(stand_ins.drupd.socket_path(), 30000);
  ASSERT_TRUE(stand_ins.arrived.wait_for(std::chrono::seconds(60)));
  run.send(SIGTERM);
  EXPECT_EQ(run.wait(), 0);
  EXPECT_FALSE(stand_ins.let_go.is_open());
  EXPECT_THAT(run.lines, ElementsAre("ended 0"));
}

} // namespace
} // namespace vesk::test
