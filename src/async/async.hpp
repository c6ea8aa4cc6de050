// Awaitables for tasks: polling, one-shot channels, thread-pool jobs,
// timers, idle turns and time-outs, GIO asynchronous calls and D-Bus method
// calls.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

#include <chrono>
#include "platform-core/expected.hpp"
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace vesk {

// Polls `poll(waker)` until it yields a value, parking between polls. Each
// poll that returns nothing must arrange for the waker to be woken when it is
// worth polling again (the model of a future's poll).
template <typename F>
auto poll_until(F poll) -> Task<typename std::invoke_result_t<F&, const Waker&>::value_type> {
  WakeSlot slot;
  const Waker waker = slot.waker();
  for (;;) {
    if (auto value = poll(waker))
      co_return std::move(*value);
    co_await slot.park();
  }
}

// ---- One-shot channels ----------------------------------------------------

namespace detail {
template <typename T> struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool closed = false;
  std::optional<Waker> waker;
};
} // namespace detail

// The sending half: `send` may be called from any thread, once. Dropping it
// unsent closes the channel.
template <typename T> class OneShotSender {
public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;
  ~OneShotSender() { finish(std::nullopt); }

  void send(T value) && { finish(std::move(value)); }

private:
  void finish(std::optional<T> value) {
    if (!state_)
      return;
    std::optional<Waker> waker;
    {
      std::lock_guard lock(state_->mutex);
      if (value)
        state_->value = std::move(value);
      state_->closed = true;
      waker = std::move(state_->waker);
    }
    if (waker)
      waker->wake();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving half, awaited on the main context: gives the value, or
// nothing when the sender was dropped without sending.
template <typename T> class OneShotReceiver {
public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  Task<std::optional<T>> receive() && {
    return poll_until(
        [state = std::move(state_)](const Waker& waker) -> std::optional<std::optional<T>> {
          std::lock_guard lock(state->mutex);
          if (state->value)
            return std::optional<T>(std::move(state->value));
          if (state->closed)
            return std::optional<T>();
          state->waker = waker;
          return std::nullopt;
        });
  }

private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T> std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

// ---- Thread-pool jobs -----------------------------------------------------

// A job that threw: the exception's text.
struct ThreadJobError {
  std::string message;
};

namespace detail {
// Runs `job` on the program's own worker threads: a pool without a bound on
// its threads, apart from GIO's, so that jobs blocked in long waits (drupd
// may hold a request for minutes) never hold up GIO's file operations and
// never wait for each other. A job that cannot be started is destroyed
// unrun. Any thread.
void submit_to_thread_pool(std::move_only_function<void()> job);

// For tests, which show that a job never started or has ended: how many jobs
// were ever handed to the pool, and how many of those have not ended yet (a
// job ends once its captures are destroyed). Any thread.
std::size_t thread_jobs_started();
std::size_t thread_jobs_unfinished();

// Cancels the job's token when the awaiting frame goes before the job ended.
struct CancelOnDrop {
  CancellationToken token;
  bool done = false;
  ~CancelOnDrop() {
    if (!done)
      token.cancel();
  }
};

template <typename F> decltype(auto) call_job(F& job, const CancellationToken& token) {
  if constexpr (std::is_invocable_v<F&, const CancellationToken&>)
    return job(token);
  else
    return job();
}

template <typename F, bool = std::is_invocable_v<F&, const CancellationToken&>> struct JobValueOf {
  using type = std::invoke_result_t<F&, const CancellationToken&>;
};
template <typename F> struct JobValueOf<F, false> { using type = std::invoke_result_t<F&>; };
template <typename F> using JobValue = typename JobValueOf<F>::type;
} // namespace detail

// Runs `job` on a worker thread (see submit_to_thread_pool) and resumes with
// its result on the main context. The job must own its inputs and never
// touch GTK. A job that takes a `const CancellationToken&` is given a token
// of its own, cancelled when the awaiting task is destroyed before the job
// ended: a job that waits for long watches it (`wake_descriptor` for a
// thread in poll()) and returns early. A job that throws yields
// ThreadJobError with the exception's text. A cancelled job's result is
// dropped.
template <typename F>
auto run_in_thread(F job) -> Task<vesk::expected<detail::JobValue<F>, ThreadJobError>> {
  using R = detail::JobValue<F>;
  using Result = vesk::expected<R, ThreadJobError>;
  detail::CancelOnDrop stop;
  auto [tx, rx] = make_oneshot<Result>();
  detail::submit_to_thread_pool(
      [job = std::move(job), token = stop.token, tx = std::move(tx)]() mutable {
        Result result = [&]() -> Result {
          try {
            if constexpr (std::is_void_v<R>) {
              detail::call_job(job, token);
              return {};
            } else {
              return detail::call_job(job, token);
            }
          } catch (const std::exception& e) {
            return vesk::unexpected(ThreadJobError{e.what()});
          } catch (...) {
            return vesk::unexpected(ThreadJobError{"unknown exception"});
          }
        }();
        std::move(tx).send(std::move(result));
      });
  std::optional<Result> received = co_await std::move(rx).receive();
  stop.done = true;
  if (!received)
    co_return vesk::unexpected(ThreadJobError{"the worker ended without a result"});
  co_return std::move(*received);
}

// ---- Timers ---------------------------------------------------------------

// A main-context timer that calls `fire` once after `delay`; destroying the
// guard removes it. Delays beyond what a GLib timer takes are clamped.
class TimerGuard {
public:
  TimerGuard() = default;
  TimerGuard(std::chrono::milliseconds delay, std::function<void()> fire);
  TimerGuard(TimerGuard&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  TimerGuard& operator=(TimerGuard&& other) noexcept;
  ~TimerGuard();
  void cancel();
  // For tests, which drive a timer instead of waiting it out: fires at the
  // next iteration of its context, as if its delay had passed. Does nothing
  // once it has fired or was cancelled.
  void expire_now();
  // For tests: how long until it fires (rounded down to milliseconds); none
  // once it has fired or was cancelled.
  std::optional<std::chrono::milliseconds> remaining() const;

private:
  GSource* source_ = nullptr;
};

// Suspends the task for `delay`.
Task<void> sleep_for(std::chrono::milliseconds delay);

// An idle source at the default idle priority on the thread-default main
// context that wakes `waker` once, after the redraws and the other work
// already pending there. It borrows the waker from the frame that holds
// it: destroying the turn removes the source, so it never fires into a
// frame that is gone. Main context only.
class IdleTurn {
public:
  explicit IdleTurn(const Waker& waker);
  IdleTurn(const IdleTurn&) = delete;
  IdleTurn& operator=(const IdleTurn&) = delete;
  ~IdleTurn();

private:
  static gboolean fire(gpointer data);

  Waker waker_;
  GSource* source_;
};

// Runs `task`; when it has not finished after `limit` it is dropped (its
// frame destroyed) and the result is nothing.
template <typename T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::milliseconds limit);
Task<bool> with_timeout(Task<void> task, std::chrono::milliseconds limit);

namespace detail {
template <typename T> struct TimeoutState {
  std::optional<T> value;
  bool timed_out = false;
};
template <typename T>
Task<void> deliver_into(Task<T> task, std::shared_ptr<TimeoutState<T>> state, Waker waker) {
  state->value.emplace(co_await std::move(task));
  waker.wake();
}
} // namespace detail

template <typename T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::milliseconds limit) {
  auto state = std::make_shared<detail::TimeoutState<T>>();
  WakeSlot slot;
  TaskScope inner;
  inner.spawn(detail::deliver_into(std::move(task), state, slot.waker()));
  TimerGuard timer(limit, [state, waker = slot.waker()] {
    state->timed_out = true;
    waker.wake();
  });
  while (!state->value && !state->timed_out)
    co_await slot.park();
  if (state->value)
    co_return std::move(state->value);
  co_return std::nullopt;
}

// Runs `task` until it finishes or `token` is cancelled, whichever comes
// first; on a cancel the task is dropped (its frame destroyed) and the result
// is nothing. A token cancelled before the start drops the task unrun. The
// cancel may come from any thread; the task resumes on the main context.
template <typename T> Task<std::optional<T>> until_cancelled(Task<T> task, CancellationToken token);
Task<bool> until_cancelled(Task<void> task, CancellationToken token);

template <typename T>
Task<std::optional<T>> until_cancelled(Task<T> task, CancellationToken token) {
  if (token.is_cancelled())
    co_return std::nullopt;
  auto state = std::make_shared<detail::TimeoutState<T>>();
  WakeSlot slot;
  TaskScope inner;
  inner.spawn(detail::deliver_into(std::move(task), state, slot.waker()));
  while (!state->value && !token.watch(slot.waker()))
    co_await slot.park();
  if (state->value)
    co_return std::move(state->value);
  co_return std::nullopt;
}

// ---- GIO asynchronous calls -----------------------------------------------

// Starts a GIO asynchronous operation: called with the operation's own
// cancellable and the callback pair to pass on.
using GioStart = std::move_only_function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Runs one GIO `_async` call and resumes with its GAsyncResult, to be handed
// to the matching `_finish`. Destroying the awaiting task cancels the call.
Task<Ref<GAsyncResult>> gio_async(GioStart start);

// ---- D-Bus method calls ---------------------------------------------------

struct DBusCall {
  Ref<GDBusConnection> connection;
  std::string destination; // empty on a peer-to-peer connection
  std::string object_path;
  std::string interface_name;
  std::string method;
  Ref<GVariant> parameters; // null for none; a floating value is sunk
  std::string reply_type;   // empty: any reply type
  GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE;
  int timeout_ms = -1;
};

// Calls a method asynchronously on the main context. Remote errors keep
// their GError domain and code (g_dbus_error_get_remote_error gives the name).
Task<vesk::expected<Ref<GVariant>, GlibError>> dbus_call(DBusCall call);

} // namespace vesk
