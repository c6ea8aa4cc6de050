// vesk-hud-host from outside: the built program as a child process on the
// private session bus, with a scripted dictation daemon and a fake HUD that
// append what happens to one events file. Tests wait on gates (lines in
// that file or on standard error, a socket connecting), never on sleeps;
// what must not happen is shown once the host has caught up with the bus
// and sits idle.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gio/gio.h>
#include <linux/sockios.h>

extern char** environ;

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using EnvChanges = std::map<std::string, std::optional<std::string>>;

constexpr auto gate_deadline = 20s;
const std::string prefix = "vesk-hud-host: ";

// Polls `done` every 10 ms until it holds or the deadline passes.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds deadline = gate_deadline) {
  const auto end = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() >= end)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

Lines read_lines(const fs::path& path) {
  std::ifstream in(path);
  Lines lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::int64_t realtime_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether every thread of `pid` is blocked waiting: in poll() or on a futex.
bool threads_wait(pid_t pid) {
  const std::set<long> waits = {SYS_poll, SYS_ppoll, SYS_futex, SYS_epoll_wait, SYS_epoll_pwait};
  std::error_code error;
  bool any = false;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream file(task.path() / "syscall");
    long number = -1;
    if (!(file >> number) || !waits.contains(number))
      return false; // running, or gone meanwhile
    any = true;
  }
  return any && !error;
}

// Whether `pid` is idle: every thread waiting and none of its sockets, pipes
// and event descriptors past the standard three holding anything to read
// (looked at through copies, pidfd_getfd). Idle, it does nothing until new
// input comes: all it was sent before has been handled, and all it sent in
// turn has been written out.
bool process_idle(pid_t pid) {
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0)
    return false;
  bool idle = threads_wait(pid);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (fd < 3 || !(target.starts_with("socket:") || target.starts_with("pipe:") ||
                    target == "anon_inode:[eventfd]"))
      continue;
    const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0));
    if (copy < 0)
      continue; // closed meanwhile
    pollfd readable{copy, POLLIN, 0};
    if (::poll(&readable, 1, 0) == 1 && (readable.revents & POLLIN))
      idle = false;
    ::close(copy);
  }
  ::close(process);
  // Looked at again: nothing woke a thread while the descriptors were read.
  return idle && !error && threads_wait(pid);
}

// The harness's private session bus, as this test process sees it.
GDBusConnection* test_bus() {
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// A method call that must succeed; its reply or none.
bool bus_call(const std::string& destination, const char* path, const char* interface,
              const char* method, GVariant* parameters = nullptr, GVariant** reply = nullptr) {
  GError* error = nullptr;
  GVariant* answer =
      g_dbus_connection_call_sync(test_bus(), destination.c_str(), path, interface, method,
                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                  static_cast<int>(gate_deadline.count() * 1000), nullptr, &error);
  if (!answer) {
    ADD_FAILURE() << method << " to " << destination << " failed: " << error->message;
    g_error_free(error);
    return false;
  }
  if (reply)
    *reply = answer;
  else
    g_variant_unref(answer);
  return true;
}

// The unique bus name of process `pid`'s connection; empty without one.
std::string bus_name_of(pid_t pid) {
  GVariant* names = nullptr;
  if (!bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ListNames", nullptr, &names))
    return {};
  std::string found;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (found.empty() && g_variant_iter_loop(iter, "&s", &name)) {
    if (name[0] != ':')
      continue;
    GVariant* owner = g_dbus_connection_call_sync(
        test_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!owner)
      continue;
    guint32 owner_pid = 0;
    g_variant_get(owner, "(u)", &owner_pid);
    g_variant_unref(owner);
    if (static_cast<pid_t>(owner_pid) == pid)
      found = name;
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

// A child process started with posix_spawn: optional pipe on standard input,
// standard output and error into files, and the test's environment with
// changes. Killed and reaped if the test leaves it running.
class Child {
public:
  struct Options {
    std::vector<std::string> argv;
    EnvChanges env;
    fs::path out = "/dev/null";
    fs::path err = "/dev/null";
    bool stdin_pipe = false;
    int fd3 = -1; // becomes the child's descriptor 3
  };

  explicit Child(const Options& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::size_t eq = entry.find('=');
      vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
      if (value)
        vars[name] = *value;
      else
        vars.erase(name);
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : vars)
      env_strings.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (std::string& s : env_strings)
      envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    for (std::string& s : args)
      argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in_pipe[2] = {-1, -1};
    if (options.stdin_pipe) {
      if (::pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
      posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, options.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, options.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (options.fd3 >= 0)
      posix_spawn_file_actions_adddup2(&actions, options.fd3, 3);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (in_pipe[0] >= 0)
      ::close(in_pipe[0]);
    if (rc != 0)
      throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(rc));
    stdin_ = in_pipe[1];
  }

  ~Child() {
    close_stdin();
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  void write_line(const std::string& line) {
    const std::string data = line + "\n";
    ASSERT_EQ(::write(stdin_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void close_stdin() {
    if (stdin_ >= 0)
      ::close(std::exchange(stdin_, -1));
  }
  void signal(int number) const { ::kill(pid_, number); }

  bool running() {
    if (status_)
      return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
      status_ = status;
    return !status_;
  }
  // The wait status once it has ended within the deadline.
  std::optional<int> wait(std::chrono::milliseconds deadline = gate_deadline) {
    wait_until([&] { return !running(); }, deadline);
    return status_;
  }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
};

// A listening Unix socket in a directory of the test.
class Listener {
public:
  explicit Listener(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 4) != 0)
      throw std::runtime_error("cannot listen on " + path.string());
  }
  ~Listener() { close(); }

  // The next connection, waiting up to the deadline; -1 when none came.
  int accept(std::chrono::milliseconds deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(deadline.count())) != 1)
      return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  void close() {
    if (fd_ >= 0)
      ::close(std::exchange(fd_, -1));
  }

private:
  int fd_ = -1;
};

// The signals whose handlers the process has installed, from /proc.
std::uint64_t caught_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:"))
      return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

class HostProgramTest : public ::testing::Test {
protected:
  HostProgramTest() : events_(dir_ / "events") { test::write_file(events_, ""); }

  ~HostProgramTest() override {
    // A HUD left behind by a failed test must not outlive it.
    for (pid_t pid : hud_pids())
      ::kill(pid, SIGKILL);
    if (daemon_) {
      daemon_->close_stdin();
      daemon_->wait(5s);
    }
  }

  Lines events() const { return read_lines(events_); }

  // The events that begin with `start`, in order.
  Lines events_starting(const std::string& start) const {
    Lines found;
    for (const std::string& line : events()) {
      if (line.starts_with(start))
        found.push_back(line);
    }
    return found;
  }
  std::size_t count(const std::string& start) const { return events_starting(start).size(); }

  // Position of the n-th (from 0) event beginning with `start`, or npos.
  std::size_t position(const std::string& start, std::size_t n = 0) const {
    const Lines all = events();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].starts_with(start) && n-- == 0)
        return i;
    }
    return std::string::npos;
  }

  bool wait_for_events(const std::string& start, std::size_t n,
                       std::chrono::milliseconds deadline = gate_deadline) const {
    return wait_until([&] { return count(start) >= n; }, deadline);
  }

  // Field `index` (from 0) of each "hud start PID NS" or "hud term PID NS" line.
  std::vector<std::int64_t> hud_field(const std::string& kind, std::size_t index) const {
    std::vector<std::int64_t> values;
    for (const std::string& line : events_starting("hud " + kind + " ")) {
      std::istringstream words(line);
      std::string word;
      for (std::size_t i = 0; i <= index + 2 && words >> word;) {
        if (i++ == index + 2)
          values.push_back(std::stoll(word));
      }
    }
    return values;
  }
  std::vector<pid_t> hud_pids() const {
    std::vector<pid_t> pids;
    for (std::int64_t pid : hud_field("start", 0))
      pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }

  // The daemon, ready on the bus but not yet owning its name.
  void start_daemon(bool fail_register = false) {
    const char* source = std::getenv("VESK_TEST_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(source) + "/tests/hud_host/fake_daemon.py",
                                     events_.string()};
    if (fail_register)
      argv.push_back("--fail-register");
    daemon_ = std::make_unique<Child>(
        Child::Options{.argv = argv, .err = dir_ / "daemon.err", .stdin_pipe = true});
    ASSERT_TRUE(wait_for_events("daemon ready", 1)) << test::read_file(dir_ / "daemon.err");
  }
  void own_name() {
    const std::size_t before = count("daemon owned");
    daemon_->write_line("own");
    ASSERT_TRUE(wait_for_events("daemon owned", before + 1));
  }
  void release_name() {
    const std::size_t before = count("daemon released");
    daemon_->write_line("release");
    ASSERT_TRUE(wait_for_events("daemon released", before + 1));
  }

  // Returns once the host has handled everything the bus had sent it (such
  // as the news of a name owner changed before the call) and the daemon has
  // handled whatever the host sent it meanwhile; then, whatever the host did
  // about it shows in the events and in its own children.
  //  1. A ping: the host's connection has read what came before it.
  //  2. Idle: its main loop has handled that and written what it sent.
  //  3. Another ping: the bus has passed what the host sent on before the
  //     reply, the daemon's share into the daemon's queue.
  //  4. A call the daemon handles in turn after it.
  bool host_caught_up() {
    const std::string host = bus_name_of(host_->pid());
    if (host.empty()) {
      ADD_FAILURE() << "the host has no bus connection";
      return false;
    }
    const char* peer = "org.freedesktop.DBus.Peer";
    return bus_call(host, "/", peer, "Ping") &&
           wait_until([&] { return process_idle(host_->pid()); }) &&
           bus_call(host, "/", peer, "Ping") &&
           bus_call("com.halvaren.Vesk.Dictation", "/com/halvaren/Vesk/Dictation",
                    "com.halvaren.Vesk.Dictation", "Sync");
  }

  // The host's children now (a HUD it started, or has not reaped yet).
  std::set<pid_t> host_children() const {
    std::set<pid_t> children;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(host_->pid()) + "/task", error)) {
      std::ifstream list(task.path() / "children");
      for (pid_t pid = 0; list >> pid;)
        children.insert(pid);
    }
    return children;
  }

  // Writes the fake HUD: it sets its `trap`, records its argv and its start,
  // then runs `body`. The start line is a gate: signals after it find the
  // trap in place.
  fs::path write_hud(const std::string& body, const std::string& trap = "") {
    const fs::path hud = dir_ / "hud";
    test::write_script(hud, "ev='" + events_.string() + "'\n" + trap +
                                "printf '%s\\n' \"$0\" \"$@\" > '" + (dir_ / "argv").string() +
                                "'\n" + "echo \"hud start $$ $(date +%s%N)\" >> \"$ev\"\n" + body);
    return hud;
  }
  // A HUD that runs until SIGTERM, which it records before it exits.
  fs::path write_lasting_hud() {
    return write_hud("while :; do sleep 0.05; done\n",
                     "trap 'echo \"hud term $$ $(date +%s%N)\" >> \"$ev\"; exit 0' TERM\n");
  }
  // A HUD that records SIGTERM and runs on: only SIGKILL ends it.
  fs::path write_stubborn_hud() {
    return write_hud("while :; do sleep 0.05; done\n",
                     "trap 'echo \"hud term $$ $(date +%s%N)\" >> \"$ev\"' TERM\n");
  }

  void start_host(const fs::path& hud, const std::string& grace_ms, EnvChanges env = {}) {
    env.emplace("VESK_HUD_BINARY", hud.string());
    env.emplace("VESK_HUD_HOST_GRACE_MS", grace_ms);
    host_ = std::make_unique<Child>(Child::Options{
        .argv = {test::build_program("VESK_HUD_HOST_BINARY")},
        .env = env,
        .out = dir_ / "host.out",
        .err = dir_ / "host.err",
    });
  }

  Lines host_lines() const { return read_lines(dir_ / "host.err"); }
  bool wait_for_host_line(const std::string& line) const {
    return wait_until([&] {
      const Lines lines = host_lines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }

  // The host ended with status 0, wrote nothing to standard output, and
  // exactly `lines` (each with the program's prefix) to standard error.
  void expect_clean_exit(const Lines& lines) {
    const std::optional<int> status = host_->wait();
    ASSERT_TRUE(status.has_value()) << "the host did not end";
    EXPECT_TRUE(WIFEXITED(*status)) << "the host ended by signal " << WTERMSIG(*status);
    if (WIFEXITED(*status)) {
      EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
    EXPECT_EQ(test::read_file(dir_ / "host.out"), "");
    Lines expected;
    for (const std::string& line : lines)
      expected.push_back(prefix + line);
    EXPECT_EQ(host_lines(), expected);
  }

  Lines hud_argv() const { return read_lines(dir_ / "argv"); }

  test::TempDir dir_;
  fs::path events_;
  std::unique_ptr<Child> daemon_;
  std::unique_ptr<Child> host_;
};

TEST_F(HostProgramTest, RegistersBeforeTheFirstStartAndAnySignalShutsDownInOrder) {
  // SIGHUP, the end of the session, too: by default it would kill the host
  // and leave the HUD running and registered.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    test::write_file(events_, "");
    start_daemon();
    const fs::path hud = write_lasting_hud();
    start_host(hud, "5000");
    own_name();
    ASSERT_TRUE(wait_for_events("hud start", 1));
    EXPECT_LT(position("daemon RegisterClient"), position("hud start"));
    EXPECT_EQ(hud_argv(), (Lines{hud.string(), "--host", "x11"}));

    host_->signal(signal_number);
    expect_clean_exit({});
    EXPECT_EQ(count("daemon RegisterClient"), 1u);
    ASSERT_EQ(count("daemon UnregisterClient"), 1u);
    ASSERT_EQ(count("hud term"), 1u);
    EXPECT_LT(position("daemon UnregisterClient"), position("hud term"));
    EXPECT_TRUE(process_gone(hud_pids().front()));
    daemon_->close_stdin();
    daemon_->wait();
  }
}

TEST_F(HostProgramTest, ASignalWithoutADaemonEndsTheHostAtOnce) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    start_host(write_lasting_hud(), "5000");
    const std::uint64_t all =
        (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1));
    ASSERT_TRUE(wait_until([&] { return (caught_signals(host_->pid()) & all) == all; }));
    host_->signal(signal_number);
    expect_clean_exit({});
    EXPECT_EQ(events(), Lines{});
  }
}

TEST_F(HostProgramTest, RestartsWithBackOffAndGivesUpUntilTheDaemonReturns) {
  start_daemon();
  start_host(write_hud("exit 1\n"), "5000");
  own_name();
  const std::string give_up = "the HUD keeps failing; giving up until the daemon restarts";
  ASSERT_TRUE(wait_until(
      [&] {
        const Lines lines = host_lines();
        return std::find(lines.begin(), lines.end(), prefix + give_up) != lines.end();
      },
      60s));
  ASSERT_TRUE(wait_for_events("daemon UnregisterClient", 1));

  // The first start and five restarts, each no sooner than its back-off,
  // which a loaded machine cannot make look shorter. (That each waits no
  // longer than its back-off the in-process host test shows on the host's
  // own timers.)
  std::vector<std::int64_t> starts = hud_field("start", 1);
  ASSERT_EQ(starts.size(), 6u);
  const std::int64_t backoff_ms[] = {500, 1000, 2000, 4000, 8000};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("restart " + std::to_string(i + 1));
    const std::int64_t gap_ms = (starts[i + 1] - starts[i]) / 1'000'000;
    EXPECT_GE(gap_ms, backoff_ms[i]);
  }
  EXPECT_GT(position("daemon UnregisterClient"), position("hud start", 5));
  EXPECT_EQ(count("daemon RegisterClient"), 1u);

  // A returning daemon ends the give-up: registered again, and the count of
  // failures starts afresh at 500 ms.
  release_name();
  own_name();
  ASSERT_TRUE(wait_for_events("hud start", 8));
  EXPECT_EQ(count("daemon RegisterClient"), 2u);
  starts = hud_field("start", 1);
  // (That it is 500 ms again, not more, the in-process host test shows.)
  const std::int64_t gap_ms = (starts[7] - starts[6]) / 1'000'000;
  EXPECT_GE(gap_ms, 500);

  // Shut down while a restart is pending: unregistered, and the loop ends.
  host_->signal(SIGTERM);
  expect_clean_exit({give_up});
  EXPECT_EQ(count("daemon UnregisterClient"), 2u);
}

TEST_F(HostProgramTest, ExitStatus78EndsHostingForTheLifeOfTheProcess) {
  start_daemon();
  start_host(write_hud("exit 78\n"), "5000");
  own_name();
  const std::string unsupported =
      "the HUD exited 78: this session cannot host it; not starting it again";
  ASSERT_TRUE(wait_for_host_line(prefix + unsupported));
  ASSERT_TRUE(wait_for_events("daemon UnregisterClient", 1));

  // Not even a daemon restart brings the HUD back.
  release_name();
  own_name();
  ASSERT_TRUE(host_caught_up());
  EXPECT_EQ(host_children(), std::set<pid_t>{}) << "a HUD was started";
  EXPECT_EQ(count("hud start"), 1u);
  EXPECT_EQ(count("daemon RegisterClient"), 1u);

  host_->signal(SIGTERM);
  expect_clean_exit({unsupported});
  EXPECT_EQ(count("daemon UnregisterClient"), 1u);
}

TEST_F(HostProgramTest, AStubbornHudIsKilledAfterTheGracePeriodAndRepeatedSignalsDoNothing) {
  constexpr std::int64_t grace_ms = 1500;
  start_daemon();
  start_host(write_stubborn_hud(), std::to_string(grace_ms));
  own_name();
  ASSERT_TRUE(wait_for_events("hud start", 1));

  // The daemon leaves: SIGTERM, then SIGKILL once the grace period is over;
  // nobody is left to unregister from.
  // The grace period is measured from a moment before the host could have
  // sent its SIGTERM, so a slow machine cannot make it look shorter.
  const std::int64_t released_ns = realtime_ns();
  release_name();
  ASSERT_TRUE(wait_for_events("hud term", 1));
  const pid_t first = hud_pids().at(0);
  ASSERT_TRUE(wait_until([&] { return process_gone(first); }));
  EXPECT_GE((realtime_ns() - released_ns) / 1'000'000, grace_ms);
  EXPECT_EQ(count("daemon UnregisterClient"), 0u);

  // The daemon returns: registered again and a new HUD.
  own_name();
  ASSERT_TRUE(wait_for_events("hud start", 2));
  EXPECT_EQ(count("daemon RegisterClient"), 2u);

  // Ctrl+C: unregister and SIGTERM. More signals and a daemon that comes and
  // goes during the grace period change nothing: the host neither dies of
  // the signal (which would leave the HUD running) nor starts a new HUD.
  const std::int64_t interrupted_ns = realtime_ns();
  host_->signal(SIGINT);
  ASSERT_TRUE(wait_for_events("hud term", 2));
  host_->signal(SIGINT);
  host_->signal(SIGTERM);
  host_->signal(SIGINT);
  release_name();
  own_name();
  const pid_t second = hud_pids().at(1);
  expect_clean_exit({});
  EXPECT_TRUE(process_gone(second));
  EXPECT_GE((realtime_ns() - interrupted_ns) / 1'000'000, grace_ms);
  EXPECT_EQ(count("hud start"), 2u);
  EXPECT_EQ(count("daemon RegisterClient"), 2u);
  EXPECT_EQ(count("daemon UnregisterClient"), 1u);
}

TEST_F(HostProgramTest, TheXServerGoingAwayEndsTheSession) {
  // An X server of the test's own, which it can kill.
  int display_pipe[2];
  ASSERT_EQ(::pipe2(display_pipe, O_CLOEXEC), 0);
  Child xvfb(Child::Options{.argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-noreset", "-nolisten",
                                     "tcp", "-screen", "0", "64x64x24"},
                            .err = dir_ / "xvfb.err",
                            .fd3 = display_pipe[1]});
  ::close(display_pipe[1]);
  std::string display;
  char c;
  pollfd p{display_pipe[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) == 1 && ::read(display_pipe[0], &c, 1) == 1 && c != '\n')
    display += c;
  ::close(display_pipe[0]);
  ASSERT_FALSE(display.empty()) << test::read_file(dir_ / "xvfb.err");

  start_daemon();
  const fs::path hud = write_lasting_hud();
  start_host(hud, "5000", {{"DISPLAY", ":" + display}});
  own_name();
  ASSERT_TRUE(wait_for_events("hud start", 1));
  EXPECT_EQ(hud_argv(), (Lines{hud.string(), "--host", "x11"}));

  xvfb.signal(SIGTERM);
  ASSERT_TRUE(xvfb.wait().has_value());
  expect_clean_exit({"the display is gone; the session has ended"});
  EXPECT_EQ(count("daemon UnregisterClient"), 1u);
  EXPECT_EQ(count("hud term"), 1u);
  EXPECT_LT(position("daemon UnregisterClient"), position("hud term"));
}

TEST_F(HostProgramTest, TheWaylandCompositorClosingItsSocketEndsTheSession) {
  const fs::path runtime = dir_ / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  Listener compositor(runtime / "wayland-7");

  start_daemon();
  const fs::path hud = write_lasting_hud();
  start_host(hud, "5000",
             {{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", "wayland-7"}});
  const int client = compositor.accept(gate_deadline);
  ASSERT_GE(client, 0) << "the host never connected to the compositor";
  own_name();
  ASSERT_TRUE(wait_for_events("hud start", 1));
  EXPECT_EQ(hud_argv(), (Lines{hud.string(), "--host", "layer-shell"}));

  // What the compositor sends is read and dropped; the host stays. Once
  // the host has read it all (nothing is left unread in the socket) and
  // sits idle, a wrong verdict would have shown.
  const std::string chatter(200, 'w');
  ASSERT_EQ(::write(client, chatter.data(), chatter.size()), static_cast<ssize_t>(chatter.size()));
  ASSERT_TRUE(wait_until([&] {
    int unread = -1;
    return ::ioctl(client, SIOCOUTQ, &unread) == 0 && unread == 0 && process_idle(host_->pid());
  }));
  EXPECT_TRUE(host_->running());
  EXPECT_EQ(host_lines(), Lines{});

  ::close(client);
  compositor.close();
  expect_clean_exit({"the display is gone; the session has ended"});
  EXPECT_EQ(count("daemon UnregisterClient"), 1u);
  EXPECT_EQ(count("hud term"), 1u);
}

TEST_F(HostProgramTest, AFailingRegisterClientStillStartsTheHud) {
  start_daemon(/*fail_register=*/true);
  start_host(write_lasting_hud(), "5000");
  own_name();
  ASSERT_TRUE(wait_for_events("hud start", 1));
  EXPECT_LT(position("daemon RegisterClient"), position("hud start"));

  // The host still counts itself registered and unregisters at the end.
  host_->signal(SIGTERM);
  expect_clean_exit({"RegisterClient failed: GDBus.Error:com.halvaren.Vesk.Dictation.Error."
                     "Refused: not today"});
  EXPECT_EQ(count("daemon UnregisterClient"), 1u);
}

TEST_F(HostProgramTest, AHudThatCannotBeStartedIsRetriedWithTheSameBackOff) {
  // The first run takes its own execute bits away and fails.
  const fs::path hud = write_hud("chmod a-x \"$0\"\nexit 1\n");
  start_daemon();
  start_host(hud, "5000");
  own_name();
  ASSERT_TRUE(wait_for_events("hud start", 1));
  ASSERT_TRUE(wait_until([&] { return !host_lines().empty(); }));
  const Lines lines = host_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(prefix + "cannot start " + hud.string() + ": ")) << lines[0];
  EXPECT_NE(lines[0].find("Permission denied"), std::string::npos) << lines[0];

  // Runnable again, it is started after the second back-off.
  write_lasting_hud();
  ASSERT_TRUE(wait_for_events("hud start", 2));
  const std::vector<std::int64_t> starts = hud_field("start", 1);
  EXPECT_GE((starts[1] - starts[0]) / 1'000'000, 500 + 1000);

  host_->signal(SIGTERM);
  expect_clean_exit({lines[0].substr(prefix.size())});
}

TEST_F(HostProgramTest, WithNothingToHostItSaysWhyAndNeverTouchesTheBus) {
  const fs::path plain = dir_ / "plain-hud";
  test::write_file(plain, "#!/bin/sh\n");
  fs::create_directories(dir_ / "empty-bin");
  const struct {
    const char* name;
    std::optional<std::string> binary;
    std::string line;
  } cases[] = {
      {"a development HUD that is not executable", plain.string(),
       "nothing to host: VESK_HUD_BINARY is not executable: " + plain.string()},
      {"no packaged HUD", std::nullopt, "nothing to host: drup is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.binary && fs::exists("/usr/bin/drup"))
      GTEST_SKIP() << "this machine has drup installed";
    // A bus that records any connection attempt.
    const fs::path bus = dir_ / "bus.socket";
    fs::remove(bus);
    Listener listener(bus);
    host_ = std::make_unique<Child>(Child::Options{
        .argv = {test::build_program("VESK_HUD_HOST_BINARY")},
        .env = {{"VESK_HUD_BINARY", c.binary},
                {"PATH", (dir_ / "empty-bin").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus.string()}},
        .out = dir_ / "host.out",
        .err = dir_ / "host.err",
    });
    expect_clean_exit({c.line});
    EXPECT_LT(listener.accept(0ms), 0) << "the host connected to the session bus";
  }
}

} // namespace
} // namespace vesk
