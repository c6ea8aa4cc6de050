// Helpers shared by the test programs: running tasks to completion on a
// main context with a deadline, an application run by steps, temporary
// files, scripts on PATH.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "async/task.hpp"
#include "probes/main_loop_waits.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

using namespace std::chrono_literals;

// Pushes a fresh main context as the thread default for the test's length.
class PrivateContext {
public:
  PrivateContext();
  ~PrivateContext();
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  GMainContext* get() const { return context_; }

private:
  GMainContext* context_;
};

// Turning the context until a condition holds or nothing is ready: the
// same calls the self-checks use (probes/main_loop_waits.hpp; settling the
// windows is in ui_test_support.hpp).
using vesk::drain;
using vesk::iterate_until;

// Iterates the thread-default context for about `duration` (for checking
// that something does not happen).
void iterate_for(std::chrono::milliseconds duration);

// A 10 ms timer on `context` (null: the global default one) counting its
// ticks until `stop` or the destructor: ticks that go on while a peer or a
// worker is held show that nothing blocked the main loop meanwhile.
class LoopTicker {
public:
  explicit LoopTicker(GMainContext* context = nullptr);
  ~LoopTicker();
  LoopTicker(const LoopTicker&) = delete;
  LoopTicker& operator=(const LoopTicker&) = delete;
  int ticks() const { return ticks_; }
  void stop();

private:
  GSource* source_ = nullptr;
  int ticks_ = 0;
};

// The argv that runs the Python script at `path` (relative to the top of
// the source tree) with `options` after it: a scripted service or daemon.
std::vector<std::string> python_script_argv(const std::string& path,
                                            const std::vector<std::string>& options = {});

// A gate that tasks wait at on the main context until the test opens it.
// Copies share one gate; once open it stays open. Main context only.
class TaskGate {
public:
  TaskGate();
  // Wakes every task waiting at the gate (they run at the next iteration).
  void open() const;
  // Parks the awaiting task until the gate is open.
  Task<void> pass() const;
  // How many tasks wait at the gate now (a cancelled one no longer does).
  std::size_t waiting() const;

private:
  struct State;
  static Task<void> pass_at(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Spawns `task` and iterates until it finishes. Fails the test (and returns
// nothing) when the deadline passes first.
template <typename T>
std::optional<T> block_on(Task<T> task,
                          std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  std::optional<T> result;
  bool finished = false;
  TaskScope scope;
  scope.spawn([](Task<T> t, std::optional<T>* out, bool* flag) -> Task<void> {
    out->emplace(co_await std::move(t));
    *flag = true;
  }(std::move(task), &result, &finished));
  if (!iterate_until([&] { return finished; }, deadline))
    ADD_FAILURE() << "the task did not finish before its deadline";
  return result;
}

bool block_on_void(Task<void> task, std::chrono::milliseconds deadline = std::chrono::seconds(20));

// One step of a scripted application run: once `ready` holds (empty:
// at once), `act` runs (empty: nothing), once.
struct RunStep {
  std::string name;
  std::function<bool()> ready;
  std::function<void()> act;
};

// How a scripted application run went.
struct ApplicationRun {
  int status = -1;                // what g_application_run returned
  std::vector<std::string> taken; // the steps taken, in order
  bool ended_by_itself = false;   // false: the deadline quit it
  // The steps not taken; none when every step was.
  std::vector<std::string> missed(const std::vector<RunStep>& steps) const;
};

// Runs `application` through g_application_run, as the program runs: its
// "activate" calls `activate` (which opens a window or holds it), then the
// steps are taken in order, each once its condition holds, looked at every
// few milliseconds while the application's main loop turns, one step per
// look. The run ends by itself once no window and no hold are left, as the
// process would end: a step left untaken means the application ended
// before it (a step after the one that closes the last window shows that
// something still held it). At the deadline the application is quit. The application is the default
// one meanwhile (its tasks go into application_tasks()). Main thread.
ApplicationRun run_application_steps(GApplication* application, std::function<void()> activate,
                                     std::vector<RunStep> steps,
                                     std::chrono::milliseconds deadline = std::chrono::seconds(60));

// A temporary directory removed at the end of the test.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Where a test puts what it has another user run or read (the tests run as
// root and drop to an unprivileged user): the system's temporary directory
// when every directory on its path lets other users search it, /tmp
// otherwise. Neither the harness's temporary directory (mode 0700) nor the
// build tree will do: the tree is as closed as the folder the checkout
// lives in, a home of mode 0700 or a `mktemp -d` folder.
std::filesystem::path temp_dir_open_to_others();

// A directory under temp_dir_open_to_others(), removed with what it holds
// at the end of the test.
class OpenTempDir {
public:
  // {parent}/{prefix}-XXXXXX of mode `mode`: with 0711 other users may
  // enter it and reach what they know the name of, but not list it.
  explicit OpenTempDir(const std::string& prefix, mode_t mode = 0711);
  ~OpenTempDir();
  OpenTempDir(const OpenTempDir&) = delete;
  OpenTempDir& operator=(const OpenTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Copies the program at `program` (a program of the build tree) into the
  // directory, under its own name and runnable by everyone, and gives the
  // copy's path. The project links its own libraries statically, so the
  // copy runs as the original does.
  std::filesystem::path stage_program(const std::filesystem::path& program) const;

private:
  std::filesystem::path path_;
};

// Reads one line (without its newline) from the descriptor `fd`, keeping
// what came after it in `pending` for the next call. None at the end of the
// stream, on a read error, or when no whole line came before the deadline,
// which also fails the test: a helper process that hangs fails its test
// instead of hanging it. Blocks the calling thread.
std::optional<std::string>
read_line_within(int fd, std::string& pending,
                 std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Whether thread `tid` of this process is blocked in poll() now (from
// /proc): a worker parked there does nothing until what it polls wakes it,
// which shows that something on that thread has not happened yet.
bool thread_waits_in_poll(pid_t tid);

// Writes `content` to `path`, creating parent directories.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

// Sets (or unsets, for nullopt) an environment variable until destroyed.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// Holds, while alive, the lock that the tests of every program share over
// the ibus-daemons of user `uid`: the input-method tests count any daemon
// of their user as their own and hold it alone; a GNOME Shell run by that
// user starts one, and the shells hold it `shared`, beside each other.
// Waits for the lock (until the tests of other programs that hold it end).
// Main thread.
class IbusUserLock {
public:
  explicit IbusUserLock(uid_t uid, bool shared = false);
  ~IbusUserLock();
  IbusUserLock(const IbusUserLock&) = delete;
  IbusUserLock& operator=(const IbusUserLock&) = delete;

private:
  int fd_ = -1;
};

// Puts `dir` first on PATH until destroyed.
class PathPrefix {
public:
  explicit PathPrefix(const std::filesystem::path& dir);

private:
  ScopedEnv env_;
};

// Counts the notifications of `object`'s property `property` from now on.
// The count is shared with the handler, so either may go first: the object
// may be finalized while the counter is read, and the counter may go while
// the object lives. Main thread.
class NotifyCount {
public:
  NotifyCount(gpointer object, const char* property);
  int count() const { return *count_; }

private:
  std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

// The build's path of a program next to the tests (set by meson).
std::string build_program(const char* env_name);

// Sends this process's standard error (file descriptor 2) to a temporary
// file until `take` or the destructor.
class StderrCapture {
public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Restores standard error and gives what was written meanwhile.
  std::string take();

private:
  TempDir dir_;
  std::filesystem::path file_ = dir_ / "stderr";
  int saved_ = -1;
};

// The login and host names that the report redaction hides in every test
// program: its main sets them in place of the machine's own, so that no
// result depends on who runs the tests where.
inline constexpr const char* test_user_name = "vesk-tester";
inline constexpr const char* test_host_name = "vesk-test-host";
void pin_report_names();

// Other names for the redaction while it lives; the test names again after.
class ReportNames {
public:
  ReportNames(std::string user, std::string host);
  ~ReportNames();
  ReportNames(const ReportNames&) = delete;
  ReportNames& operator=(const ReportNames&) = delete;
};

} // namespace vesk::test
