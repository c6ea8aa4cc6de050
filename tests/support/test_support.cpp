// Shared test helpers: contexts, deadlines, files and environment.
#include "test_support.hpp"

#include "failures/redaction.hpp"

#include <glib/gstdio.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <utility>

namespace vesk::test {

PrivateContext::PrivateContext() : context_(g_main_context_new()) {
  // GLib operations started on this thread from here on deliver their callbacks to this context,
  // so it is the one to iterate. The pop must come on the same thread, in reverse order of the
  // pushes.
  g_main_context_push_thread_default(context_);
}

PrivateContext::~PrivateContext() {
  // Let finished sources release what they hold before the context goes.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

// The source keeps the address of ticks_, so the object must stay in place until stop(). A null
// context means the default one.
LoopTicker::LoopTicker(GMainContext* context) : source_(g_timeout_source_new(10)) {
  g_source_set_callback(
      source_,
      [](gpointer ticks) -> gboolean {
        ++*static_cast<int*>(ticks);
        return G_SOURCE_CONTINUE;
      },
      &ticks_, nullptr);
  g_source_attach(source_, context);
}

LoopTicker::~LoopTicker() {
  stop();
}

// Destroying comes before the unref because the context holds a reference of its own: an unref
// alone would leave the timer counting into ticks_. The null pointer makes a second call, such as
// the destructor's, do nothing.
void LoopTicker::stop() {
  if (!source_)
    return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

std::vector<std::string> python_script_argv(const std::string& path,
                                            const std::vector<std::string>& options) {
  const char* source = g_getenv("VESK_TEST_SOURCE_DIR");
  if (!source)
    throw std::runtime_error("VESK_TEST_SOURCE_DIR is not set");
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(source) + "/" + path};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

void iterate_for(std::chrono::milliseconds duration) {
  // The condition never holds, so the deadline ends the wait.
  iterate_until([] { return false; }, duration);
}

std::vector<std::string> ApplicationRun::missed(const std::vector<RunStep>& steps) const {
  std::vector<std::string> names;
  // Steps are taken strictly in order, so the number taken is also the index of the first one
  // missed: with one of three taken, the second and third are named. `steps` must be the list the
  // run was given.
  for (std::size_t i = taken.size(); i < steps.size(); ++i)
    names.push_back(steps[i].name);
  return names;
}

namespace {

struct ScriptedRun {
  std::function<void()> activate;
  std::vector<RunStep> steps;
  ApplicationRun result;
  std::size_t next = 0;
};

// Takes the next step when its condition holds: one step per tick, so that
// a step after one that ends the last window or hold is taken only if the
// application still runs at the next iteration.
gboolean take_ready_step(gpointer data) {
  auto* run = static_cast<ScriptedRun*>(data);
  // The timer stays even when no step is left, because run_application_steps removes it by its id,
  // and GLib complains about an id that is already gone.
  if (run->next >= run->steps.size())
    return G_SOURCE_CONTINUE;
  const RunStep& step = run->steps[run->next];
  // A step without a condition is ready at once; one without an action is only recorded.
  if (step.ready && !step.ready())
    return G_SOURCE_CONTINUE;
  ++run->next;
  run->result.taken.push_back(step.name);
  if (step.act)
    step.act();
  return G_SOURCE_CONTINUE;
}

} // namespace

ApplicationRun run_application_steps(GApplication* application, std::function<void()> activate,
                                     std::vector<RunStep> steps,
                                     std::chrono::milliseconds deadline) {
  // The signal handler and both timers hold addresses in this stack frame, so each of them has to
  // be gone before the function returns.
  ScriptedRun run{std::move(activate), std::move(steps), {}, 0};
  GApplication* previous_default = g_application_get_default();
  g_application_set_default(application);
  const gulong handler =
      g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, ScriptedRun* r) {
                         if (r->activate)
                           r->activate();
                       }),
                       &run);
  // Default priority, like the tasks' resumptions: a step looks at the
  // state between them.
  const guint ticker = g_timeout_add(5, take_ready_step, &run);
  bool expired = false;
  struct Expiry {
    GApplication* application;
    bool* expired;
  } expiry{application, &expired};
  // Quitting ends the main loop even while windows or holds remain, so a stuck application returns
  // from g_application_run and its missed steps can be reported.
  const guint limit = g_timeout_add(
      static_cast<guint>(deadline.count()),
      +[](gpointer data) -> gboolean {
        auto* e = static_cast<Expiry*>(data);
        *e->expired = true;
        g_application_quit(e->application);
        return G_SOURCE_REMOVE;
      },
      &expiry);
  run.result.status = g_application_run(application, 0, nullptr);
  // After expiry the timer has already removed itself, and its id must not be removed again.
  if (!expired)
    g_source_remove(limit);
  g_source_remove(ticker);
  g_signal_handler_disconnect(application, handler);
  g_application_set_default(previous_default);
  run.result.ended_by_itself = !expired;
  // A member of a local is not moved implicitly on return; without std::move it would be copied.
  return std::move(run.result);
}

// Shared by the gate and each task in pass_at(), so a parked task can still read it after the gate
// is gone.
struct TaskGate::State {
  bool open = false;
  std::vector<Waker> waiters;
};

TaskGate::TaskGate() : state_(std::make_shared<State>()) {}

void TaskGate::open() const {
  state_->open = true;
  // The flag is set first, so a woken task finds the gate open. The list is swapped out so that a
  // waiter added during the wakes cannot change the one being walked.
  for (const Waker& waker : std::exchange(state_->waiters, {}))
    waker.wake();
}

Task<void> TaskGate::pass() const {
  return pass_at(state_);
}

// Takes the state by value: the coroutine frame then owns a share and needs no TaskGate.
Task<void> TaskGate::pass_at(std::shared_ptr<State> state) {
  WakeSlot slot;
  // A wake alone does not let the task through: the flag is looked at again, and a fresh waker is
  // registered before each park.
  while (!state->open) {
    state->waiters.push_back(slot.waker());
    co_await slot.park();
  }
}

std::size_t TaskGate::waiting() const {
  std::size_t count = 0;
  // Wakers stay listed until open() takes them, so expired ones are left out of the count.
  for (const Waker& waker : state_->waiters)
    count += waker.expired() ? 0 : 1;
  return count;
}

bool block_on_void(Task<void> task, std::chrono::milliseconds deadline) {
  bool finished = false;
  // Declared after `finished` and so destroyed before it, as the spawned task holds the flag's
  // address.
  TaskScope scope;
  // The lambda takes parameters instead of captures: parameters are kept in the coroutine frame,
  // while captures would vanish with the temporary closure at the end of this statement.
  scope.spawn([](Task<void> t, bool* flag) -> Task<void> {
    co_await std::move(t);
    *flag = true;
  }(std::move(task), &finished));
  if (!iterate_until([&] { return finished; }, deadline))
    ADD_FAILURE() << "the task did not finish before its deadline";
  return finished;
}

TempDir::TempDir() {
  const char* base = g_getenv("VESK_TEST_TMPDIR");
  std::string pattern = std::string(base ? base : g_get_tmp_dir()) + "/case-XXXXXX";
  // Fills in the X's in place and returns a pointer into `pattern`, which path_ then copies.
  char* made = g_mkdtemp(pattern.data());
  if (!made)
    throw std::runtime_error("cannot create a temporary directory");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Another user needs search permission on every folder along the way, so each one below the root
// is checked. With /home/u/tmp and a /home/u of mode 0700, the walk stops at /home/u and the
// answer is /tmp. A relative path gives /tmp too.
std::filesystem::path temp_dir_open_to_others() {
  const std::filesystem::path tmp = std::filesystem::path(g_get_tmp_dir()).lexically_normal();
  std::filesystem::path walked = tmp.root_path();
  bool open = tmp.is_absolute();
  for (auto part = tmp.begin(); open && part != tmp.end(); ++part) {
    // The root is already in `walked`, and a trailing slash yields an empty last part.
    if (part->empty() || *part == tmp.root_path())
      continue;
    walked /= *part;
    struct stat status;
    open = ::stat(walked.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           (status.st_mode & S_IXOTH);
  }
  return open ? tmp : std::filesystem::path("/tmp");
}

OpenTempDir::OpenTempDir(const std::string& prefix, mode_t mode) {
  std::string pattern = (temp_dir_open_to_others() / (prefix + "-XXXXXX")).string();
  if (!g_mkdtemp_full(pattern.data(), static_cast<int>(mode)))
    throw std::runtime_error("cannot create a directory open to other users");
  path_ = pattern;
  // The process's umask must not take back what `mode` grants.
  if (g_chmod(path_.c_str(), static_cast<int>(mode)) != 0)
    throw std::runtime_error("cannot open " + path_.string() + " to other users");
}

OpenTempDir::~OpenTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The copy can be reached by other users even where the program's own folder is closed to them. It
// goes with this directory, and staging the same file name again overwrites it.
std::filesystem::path OpenTempDir::stage_program(const std::filesystem::path& program) const {
  const std::filesystem::path copy = path_ / program.filename();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  if (g_chmod(copy.c_str(), 0755) != 0)
    throw std::runtime_error("cannot make " + copy.string() + " runnable");
  return copy;
}

// `pending` carries bytes read beyond a line into the next call, so each descriptor needs its own
// string, kept between calls. If a read brings "a\nbc", this returns "a" and keeps "bc"; a later
// "d\n" completes "bcd".
std::optional<std::string> read_line_within(int fd, std::string& pending,
                                            std::chrono::milliseconds deadline) {
  const gint64 end = g_get_monotonic_time() + deadline.count() * 1000;
  for (;;) {
    // Looked at before the clock, so a line that is already here is returned even after the
    // deadline.
    if (const std::size_t newline = pending.find('\n'); newline != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      return line;
    }
    const gint64 left_ms = (end - g_get_monotonic_time()) / 1000;
    if (left_ms <= 0) {
      ADD_FAILURE() << "no whole line came within " << deadline.count() << " ms; got \"" << pending
                    << "\"";
      return std::nullopt;
    }
    pollfd readable{fd, POLLIN, 0};
    // left_ms was rounded down; the extra millisecond keeps poll from waking just short of the
    // deadline.
    const int ready = poll(&readable, 1, static_cast<int>(left_ms) + 1);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      return std::nullopt;
    if (ready == 0)
      continue; // the deadline is looked at again above
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    // End of file or a read error gives no line but, unlike the deadline, records no test failure.
    // An unfinished line stays in `pending`.
    if (n <= 0)
      return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// The kernel's file starts with the number of the system call the thread is blocked in. For a
// running thread it holds the word "running", which does not parse as a number, so the answer is
// false. `tid` must belong to this process.
bool thread_waits_in_poll(pid_t tid) {
  std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(syscall_file >> number))
    return false;
  return number == SYS_poll || number == SYS_ppoll;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, just like an empty one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
}

// An unset variable is remembered as such, apart from an empty one, so the destructor can unset it
// again. Overlapping instances for one name must end in reverse order.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = g_getenv(name_.c_str()))
    old_ = old;
  if (value)
    g_setenv(name_.c_str(), value->c_str(), TRUE);
  else
    g_unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    g_setenv(name_.c_str(), old_->c_str(), TRUE);
  else
    g_unsetenv(name_.c_str());
}

IbusUserLock::IbusUserLock(uid_t uid, bool shared) {
  // Under /tmp, whatever TMPDIR says: every program must find the same file.
  const std::string path = "/tmp/vesk-tests-ibus-" + std::to_string(uid) + ".lock";
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0)
    throw std::runtime_error("cannot open " + path + ": " + g_strerror(errno));
  // Waits without a deadline until the lock is free; a signal only restarts the wait. The lock
  // belongs to this open descriptor, so a second exclusive one in the same process waits as well.
  while (flock(fd_, shared ? LOCK_SH : LOCK_EX) != 0)
    if (errno != EINTR)
      throw std::runtime_error("cannot lock " + path + ": " + g_strerror(errno));
}

IbusUserLock::~IbusUserLock() {
  // Closing releases the lock. The file stays, so that later programs lock the same inode.
  if (fd_ >= 0)
    close(fd_);
}

PathPrefix::PathPrefix(const std::filesystem::path& dir)
    : env_("PATH", dir.string() + ":" + (g_getenv("PATH") ? g_getenv("PATH") : "/usr/bin:/bin")) {}

NotifyCount::NotifyCount(gpointer object, const char* property) {
  const std::string signal = std::string("notify::") + property;
  // The handler is given its own share of the counter, freed with the closure, so the object may
  // go on notifying after this NotifyCount is gone.
  g_signal_connect_data(
      object, signal.c_str(),
      G_CALLBACK(+[](GObject*, GParamSpec*, std::shared_ptr<int>* count) { ++**count; }),
      new std::shared_ptr<int>(count_),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<int>*>(data); },
      G_CONNECT_DEFAULT);
}

std::string build_program(const char* env_name) {
  const char* path = g_getenv(env_name);
  if (!path)
    throw std::runtime_error(std::string(env_name) + " is not set");
  return path;
}

StderrCapture::StderrCapture() {
  // Text buffered earlier goes to the real stderr, not into the capture. Redirecting descriptor 2
  // itself also catches direct writes and the output of child processes.
  std::fflush(stderr);
  saved_ = ::dup(2);
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  take();
}

std::string StderrCapture::take() {
  if (saved_ < 0)
    return {};
  // Flushed while descriptor 2 still leads to the file, or the last text would miss the capture.
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  // Marks the capture as ended: a further take(), the destructor's included, restores nothing and
  // returns an empty string.
  saved_ = -1;
  return read_file(file_);
}

void pin_report_names() {
  replace_report_names(test_user_name, test_host_name);
}

ReportNames::ReportNames(std::string user, std::string host) {
  replace_report_names(std::move(user), std::move(host));
}

ReportNames::~ReportNames() {
  // Goes back to the fixed test names, not to those in force before, so an inner instance also
  // ends an outer one's names.
  pin_report_names();
}

} // namespace vesk::test
