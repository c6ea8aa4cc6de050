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
#include "test_support.hpp"
#include "thread_gate.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gio/gunixinputstream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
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
    for (const char* package : {"vesk-parakeet", "vesk-whisper"})
      drup.answer_idle_provider(package);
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

// A privileged plan's pkexec, held by the application with no window: a
// script first on PATH that stands for the prompt until the user answers
// (DIR/answer appears), then, as pkexec does, becomes the program it was
// asked to run (DIR/apply), which makes the change (DIR/applied) once
// DIR/finish appears. Both hold the fifo DIR/alive open for writing and
// say "asked" and "running" on it, so that the test sees where they are
// and, at its end of the stream, that neither runs any more.
class HeldPrompt {
public:
  HeldPrompt() {
    const std::string d = dir.path().string();
    if (mkfifo((dir / "alive").c_str(), 0600) != 0)
      throw std::runtime_error("cannot make the fifo");
    // Open before anybody writes: the scripts' open does not block then.
    alive_ = open((dir / "alive").c_str(), O_RDONLY | O_NONBLOCK);
    if (alive_ < 0)
      throw std::runtime_error("cannot open the fifo");
    fcntl(alive_, F_SETFL, fcntl(alive_, F_GETFL) & ~O_NONBLOCK);
    // The waits' sleeps do not hold the fifo: only the scripts do.
    write_script(dir / "bin/pkexec", "d='" + d +
                                         "'\nexec 9>\"$d/alive\"\necho asked >&9\n"
                                         "while [ ! -e \"$d/answer\" ]; do sleep 0.02 9>&-; done\n"
                                         "exec \"$@\"\n");
    write_script(dir / "apply", "d='" + d +
                                    "'\necho running >&9\n"
                                    "while [ ! -e \"$d/finish\" ]; do sleep 0.02 9>&-; done\n"
                                    "echo applied > \"$d/applied\"\necho '[]'\n");
  }
  ~HeldPrompt() { close(alive_); }
  HeldPrompt(const HeldPrompt&) = delete;
  HeldPrompt& operator=(const HeldPrompt&) = delete;

  std::optional<std::string> said() { return read_line_within(alive_, pending_); }
  void answer() { write_file(dir / "answer", ""); }
  void finish() { write_file(dir / "finish", ""); }
  bool applied() const {
    std::error_code ignored;
    return std::filesystem::exists(dir / "applied", ignored);
  }

  TempDir dir;

private:
  int alive_ = -1;
  std::string pending_;
};

// The helper in prompt mode, with the prompt's bin first on PATH.
class PromptRun {
public:
  PromptRun(HeldPrompt& prompt, int limit_ms) {
    const std::string helper = build_program("VESK_APP_HELPER");
    const std::string limit = std::to_string(limit_ms);
    const std::string path = (prompt.dir / "bin").string() + ":" + g_getenv("PATH");
    Ref<GSubprocessLauncher> launcher =
        adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    g_subprocess_launcher_setenv(launcher, "PATH", path.c_str(), TRUE);
    ErrorSlot error;
    child_ = adopt(g_subprocess_launcher_spawn(launcher, error.out(), helper.c_str(), "prompt",
                                               prompt.dir.path().c_str(), limit.c_str(), nullptr));
    if (!child_)
      throw std::runtime_error("cannot start app-helper: " + error.take().message);
  }
  ~PromptRun() {
    if (!ended_)
      g_subprocess_force_exit(child_);
  }
  PromptRun(const PromptRun&) = delete;
  PromptRun& operator=(const PromptRun&) = delete;

  std::optional<std::string> line() {
    return read_line_within(
        g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(child_))),
        pending_);
  }
  void send(int signal) { g_subprocess_send_signal(child_, signal); }

  // The exit status once it has ended (none: a signal ended it), and its
  // standard error.
  std::optional<int> wait(std::string& err) {
    GBytes* err_bytes = nullptr;
    g_subprocess_communicate(child_, nullptr, nullptr, nullptr, &err_bytes, nullptr);
    Ref<GBytes> owned = adopt(err_bytes);
    gsize size = 0;
    const auto* data =
        static_cast<const char*>(err_bytes ? g_bytes_get_data(err_bytes, &size) : nullptr);
    err.assign(data ? data : "", size);
    ended_ = true;
    if (!g_subprocess_get_if_exited(child_))
      return std::nullopt;
    return g_subprocess_get_exit_status(child_);
  }

private:
  Ref<GSubprocess> child_;
  std::string pending_;
  bool ended_ = false;
};

constexpr const char* prompt_closed_line =
    "forced end: closed the administrator prompt still waiting for an answer; its change was "
    "not made";

// A forced end (a second signal, or the limit on the answer to the first)
// while the plan's prompt waits: the prompt is closed, and answering it
// afterwards changes nothing; the log says so. A prompt already answered
// has become the privileged run, which goes on to its end.
TEST(QuitOnSignals, AForcedEndClosesThePromptsStillWaitingAndSaysSo) {
  const struct {
    const char* name;
    int limit_ms;
    bool second_signal;
    bool answered_first;
  } cases[] = {
      {"a second SIGTERM while the prompt waits", 30000, true, false},
      {"the time limit while the prompt waits", 200, false, false},
      {"a second SIGTERM once the prompt was answered", 30000, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPrompt prompt;
    PromptRun run(prompt, c.limit_ms);
    ASSERT_EQ(prompt.said(), "asked");
    if (c.answered_first) {
      prompt.answer();
      ASSERT_EQ(prompt.said(), "running");
    }
    run.send(SIGTERM);
    ASSERT_EQ(run.line(), "quitting");
    if (c.second_signal)
      run.send(SIGTERM);
    std::string err;
    EXPECT_EQ(run.wait(err), 128 + SIGTERM);
    // The user answers what is still on screen, and the run may end.
    prompt.answer();
    prompt.finish();
    // Every writer gone: neither the prompt nor the run is left.
    EXPECT_EQ(prompt.said(), std::nullopt) << "the prompt or the run is still there";
    EXPECT_EQ(prompt.applied(), c.answered_first);
    EXPECT_EQ(err.find(prompt_closed_line) != std::string::npos, !c.answered_first) << err;
  }
}

} // namespace
} // namespace vesk::test
