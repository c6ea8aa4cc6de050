// Awaitables that need GLib sources, worker threads and GIO callbacks.
#include "async/async.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

namespace vesk {
namespace detail {

namespace {
using Job = std::move_only_function<void()>;

std::atomic<std::size_t> jobs_started{0};
std::atomic<std::size_t> jobs_unfinished{0};

void run_job(gpointer data, gpointer) {
  {
    // Deleted here: the job's captures die on the worker, not on the main thread.
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    (*job)();
  }
  // Comes after the inner scope has destroyed the job, so a count of zero also means that the
  // jobs' captures are gone.
  jobs_unfinished.fetch_sub(1);
}

GThreadPool* worker_pool() {
  // Made on first use; C++ initialises a function-local static once even when several threads
  // arrive together.
  static GThreadPool* const pool = [] {
    ErrorSlot error;
    // Unbounded and shared (not exclusive): a thread is made when no idle one
    // is left and goes back to GLib's idle threads after its job.
    GThreadPool* made = g_thread_pool_new(&run_job, nullptr, -1, FALSE, error.out());
    if (!made)
      g_error("cannot make the worker thread pool: %s", error.take().message.c_str());
    return made;
  }();
  return pool;
}
} // namespace

void submit_to_thread_pool(std::move_only_function<void()> job) {
  auto* owned = new Job(std::move(job));
  ErrorSlot error;
  // Both counts rise before the push, because a worker may finish the job before the push returns
  // and the unsigned jobs_unfinished would then wrap below zero.
  jobs_started.fetch_add(1);
  jobs_unfinished.fetch_add(1);
  if (!g_thread_pool_push(worker_pool(), owned, error.out())) {
    g_warning("cannot start a worker thread: %s", error.take().message.c_str());
    delete owned;
    jobs_unfinished.fetch_sub(1);
  }
}

std::size_t thread_jobs_started() {
  return jobs_started.load();
}

std::size_t thread_jobs_unfinished() {
  return jobs_unfinished.load();
}

} // namespace detail

TimerGuard::TimerGuard(std::chrono::milliseconds delay, std::function<void()> fire) {
  const auto ms = delay.count();
  // Clamps before narrowing to guint: -5 ms gives 0, so the timer is ready at once, and
  // 5,000,000,000 ms gives 4,294,967,295 instead of wrapping to a short delay.
  const guint interval = ms <= 0 ? 0
                         : ms >= std::numeric_limits<guint>::max()
                             ? std::numeric_limits<guint>::max()
                             : static_cast<guint>(ms);
  source_ = g_timeout_source_new(interval);
  g_source_set_static_name(source_, "vesk timer");
  g_source_set_callback(
      source_,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // GLib destroys the source after this, but source_ still holds a reference, which lets
        // expire_now() and remaining() ask whether it is destroyed.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fire)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(source_, context);
  g_main_context_unref(context);
}

IdleTurn::IdleTurn(const Waker& waker) : waker_(waker), source_(g_idle_source_new()) {
  g_source_set_priority(source_, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_static_name(source_, "vesk idle turn");
  // The source keeps a bare `this`, so the object must stay at one address until its destructor
  // removes the source.
  g_source_set_callback(source_, &IdleTurn::fire, this, nullptr);
  // May pass null, which g_source_attach takes as the global default context.
  g_source_attach(source_, g_main_context_get_thread_default());
}

IdleTurn::~IdleTurn() {
  // Harmless after the source has fired: destroying it twice does nothing, and our own reference
  // keeps the pointer valid until the unref.
  g_source_destroy(source_);
  g_source_unref(source_);
}

gboolean IdleTurn::fire(gpointer data) {
  static_cast<IdleTurn*>(data)->waker_.wake();
  return G_SOURCE_REMOVE;
}

TimerGuard& TimerGuard::operator=(TimerGuard&& other) noexcept {
  if (this != &other) {
    cancel();
    source_ = std::exchange(other.source_, nullptr);
  }
  return *this;
}

TimerGuard::~TimerGuard() {
  cancel();
}

void TimerGuard::cancel() {
  // Clearing source_ first makes a second cancel, or the destructor after one, do nothing.
  if (GSource* source = std::exchange(source_, nullptr)) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

void TimerGuard::expire_now() {
  // A timeout source is ready from its ready time on; 0 is always past.
  if (source_ && !g_source_is_destroyed(source_))
    g_source_set_ready_time(source_, 0);
}

std::optional<std::chrono::milliseconds> TimerGuard::remaining() const {
  if (!source_ || g_source_is_destroyed(source_))
    return std::nullopt;
  // Both times are monotonic microseconds. With 1,999 left the result is 1 ms; an overdue timer,
  // or one sent through expire_now(), gives 0 rather than a negative time.
  const gint64 left_us = g_source_get_ready_time(source_) - g_get_monotonic_time();
  return std::chrono::milliseconds(std::max<gint64>(left_us, 0) / 1000);
}

Task<void> sleep_for(std::chrono::milliseconds delay) {
  WakeSlot slot;
  bool fired = false;
  // The closure refers to `fired` in this frame. The timer is declared last and so destroyed
  // first, which removes the source before `fired` and the slot go.
  TimerGuard timer(delay, [&fired, waker = slot.waker()] {
    fired = true;
    waker.wake();
  });
  while (!fired)
    co_await slot.park();
}

namespace {
// Gives a void task a value, so that the templates, which store a result in an optional, can run
// it too.
Task<bool> completed(Task<void> task) {
  co_await std::move(task);
  co_return true;
}
} // namespace

Task<bool> with_timeout(Task<void> task, std::chrono::milliseconds limit) {
  // The Task<bool> argument selects the template overload, so this does not call itself. An empty
  // optional means the limit passed first.
  std::optional<bool> done = co_await with_timeout(completed(std::move(task)), limit);
  co_return done.has_value();
}

Task<bool> until_cancelled(Task<void> task, CancellationToken token) {
  std::optional<bool> done = co_await until_cancelled(completed(std::move(task)), std::move(token));
  co_return done.has_value();
}

namespace {
struct GioState {
  Ref<GAsyncResult> result;
  Waker waker;
};

// Takes over the heap-allocated shared_ptr that gio_async() passed as data. If the awaiting frame
// is gone, the state is still valid here and the wake finds a dead slot and does nothing.
void gio_ready(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<GioState>> state(static_cast<std::shared_ptr<GioState>*>(data));
  (*state)->result = retain(result);
  (*state)->waker.wake();
}

// Cancels a GIO call whose awaiting task went away before it finished.
struct CancelUnlessDone {
  // Borrowed: gio_async() declares the owning Ref before the guard, so it outlives the guard's
  // destructor.
  GCancellable* cancellable;
  bool done = false;
  ~CancelUnlessDone() {
    if (!done)
      g_cancellable_cancel(cancellable);
  }
};
} // namespace

Task<Ref<GAsyncResult>> gio_async(GioStart start) {
  WakeSlot slot;
  auto state = std::make_shared<GioState>(GioState{{}, slot.waker()});
  Ref<GCancellable> cancellable = adopt(g_cancellable_new());
  CancelUnlessDone guard{cancellable};
  // Only gio_ready frees this extra shared_ptr, so `start` must lead to exactly one callback, also
  // for a cancelled call.
  start(cancellable, &gio_ready, new std::shared_ptr<GioState>(state));
  while (!state->result)
    co_await slot.park();
  guard.done = true;
  co_return std::move(state->result);
}

Task<vesk::expected<Ref<GVariant>, GlibError>> dbus_call(DBusCall call) {
  // A named local, not built inside the co_await (see async/task.hpp).
  GioStart start = [&call](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
    g_dbus_connection_call(
        call.connection, call.destination.empty() ? nullptr : call.destination.c_str(),
        call.object_path.c_str(), call.interface_name.c_str(), call.method.c_str(), call.parameters,
        call.reply_type.empty() ? nullptr : G_VARIANT_TYPE(call.reply_type.c_str()), call.flags,
        call.timeout_ms, cancellable, ready, data);
  };
  // `start` refers to `call`, which lives in this frame until the inner task has finished or been
  // destroyed with it.
  Ref<GAsyncResult> result = co_await gio_async(std::move(start));
  ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_finish(call.connection, result, error.out());
  if (!reply)
    co_return vesk::unexpected(error.take());
  // The finish function returns a reference the caller owns, so it is adopted; retaining it would
  // leak the reply.
  co_return adopt(reply);
}

} // namespace vesk
