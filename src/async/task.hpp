// Coroutine tasks that run on the GLib main context: Task<T>, TaskScope and
// the wake-up handles every awaitable resumes through.
//
// A Task is lazy and move-only; `co_await` runs it as part of the awaiting
// task. `TaskScope::spawn` starts a root task on the thread-default main
// context at its next iteration. Destroying the scope (or `cancel_all`)
// destroys every root it holds, and with it the child tasks and pending
// awaitables in their frames: that is how a task is cancelled. Tasks are only
// ever resumed from the main context they were spawned on.
//
// Every scope has an owner, and who it is decides what a task may touch:
// - A window, page or dialog (any GObject) owns its tasks' scope: build it as
//   `TaskScope(G_OBJECT(self))` or take `object_tasks(self)`. Each resumption
//   of its tasks holds a strong reference to the owner, so the owner cannot
//   be finalized while a task runs, even when the task closes it; the owner's
//   dispose cancels the scope, so no code after a `co_await` ever runs on a
//   disposed owner. A task may therefore use its owner through a plain
//   pointer, and must not hold it strongly across a suspension (the owner
//   could then never be disposed).
// - Work the program lets outlive its window (a model switch, a privileged
//   run) goes into the application's scope, owned by the GApplication and
//   cancelled when it is disposed at the end of the run; the windows and
//   wizards are handed it through their options. Such a task holds what it
//   needs itself (the window weakly, if at all).
// - A plain C++ object may own an owner-less `TaskScope()` as a member: its
//   destructor cancels the tasks. A task that destroys its own owner-less
//   scope runs on to its next suspension, so it must not touch its owner
//   after doing that.
// Nothing is detached: every task belongs to one scope.
//
// The co_await rule: g++ 12 (seen with 12.2, Debian 12's compiler) destroys
// the members of a temporary made by aggregate initialisation inside the
// operand of a co_await twice. Such temporaries are braced lists
// (`co_await f(Request{...})`, `co_await f({a, b})`) and lambda expressions,
// whose closures are built the same way, also when the closure is converted
// to a std::function or GioStart on the way in. A trivially destructible one
// survives by chance; one that owns memory (a string, a Ref, a shared_ptr) is
// freed twice. A temporary made by a constructor call or returned by a
// function is not affected. So such a value is built in a named local and
// moved into the awaited call:
//
//   GioStart start = [&call](GCancellable* c, GAsyncReadyCallback r, gpointer d) { ... };
//   Ref<GAsyncResult> result = co_await gio_async(std::move(start));
//
// scripts/check-coawait (run by scripts/test-all) refuses the common forms.
// The rule holds for as long as g++ 12 builds the program.
#pragma once

#include <glib-object.h>

#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vesk {

class TaskScope;
class Waker;

namespace detail {

// One spawned task: owns the root coroutine frame and resumes it.
class RootState {
public:
  RootState(TaskScope* scope, std::coroutine_handle<> root, GMainContext* context);
  ~RootState();
  RootState(const RootState&) = delete;
  RootState& operator=(const RootState&) = delete;

  // Resumes `h` (a frame of this root) and destroys the root afterwards if it
  // finished or its scope let go of it meanwhile. Main context only.
  void resume(std::coroutine_handle<> h);
  void mark_finished() { finished_ = true; }
  GMainContext* context() const { return context_; }

private:
  friend class vesk::TaskScope;
  void destroy_now();

  TaskScope* scope_;
  std::coroutine_handle<> root_;
  GMainContext* context_; // owned reference
  guint start_source_ = 0;
  int running_ = 0;
  bool finished_ = false;
  bool detached_ = false;
  std::list<RootState*>::iterator pos_;
};

[[noreturn]] void task_exception_escaped() noexcept;

struct PromiseBase {
  std::coroutine_handle<> continuation;
  RootState* root = nullptr;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.continuation)
        return p.continuation;
      p.root->mark_finished();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  // Library exceptions are caught where they arise; one that reaches a task
  // is a broken invariant.
  void unhandled_exception() noexcept { task_exception_escaped(); }
};

} // namespace detail

template <typename T> class [[nodiscard]] Task;

namespace detail {
template <typename T> struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U> void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
};
template <> struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};
} // namespace detail

template <typename T = void> class [[nodiscard]] Task {
public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (h_)
        h_.destroy();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (h_)
      h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  template <typename P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    h_.promise().continuation = parent;
    h_.promise().root = parent.promise().root;
    return h_;
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>)
      return std::move(*h_.promise().value);
  }

private:
  friend struct detail::Promise<T>;
  friend class TaskScope;
  explicit Task(Handle h) : h_(h) {}
  Handle release() { return std::exchange(h_, {}); }

  Handle h_;
};

namespace detail {
template <typename T> Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
} // namespace detail

// Owns root tasks. Destroying the scope cancels the tasks it still holds;
// a task that is running at that moment is destroyed as soon as it next
// suspends. Main context only.
class TaskScope {
public:
  // An owner-less scope, for a C++ object that holds it as a member.
  TaskScope() = default;
  // A scope owned by `owner`, which it watches with a weak reference: each
  // resumption of a task holds a strong reference to the owner, and the
  // owner's dispose cancels every task (see the top of this file). The scope
  // may live inside the owner and be destroyed with it.
  explicit TaskScope(GObject* owner);
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope();

  // Starts `task` on the thread-default main context at its next iteration.
  // Once the owner is disposed, a spawned task is destroyed at once instead.
  void spawn(Task<void> task);
  // Cancels every task held so far; the scope stays usable.
  void cancel_all();
  // Whether no task is held (finished tasks leave at once).
  bool empty() const { return roots_.empty(); }

private:
  friend class detail::RootState;
  static void owner_disposed(gpointer data, GObject* where_it_was);

  std::list<detail::RootState*> roots_;
  GObject* owner_ = nullptr; // not owned: weakly watched until it is disposed
  bool disposed_ = false;
};

// The scope owned by `object` (a GObject), made on first use and kept as its
// object data; the object's dispose cancels it and its finalization frees
// it. The reference is borrowed from the object. Main context only.
TaskScope& object_tasks(gpointer object);

// The scope owned by the default GApplication, for work allowed to outlive
// the window that started it. Aborts when there is no default application:
// that is a task spawned before the application exists. Main context only.
TaskScope& application_tasks();

namespace detail {
struct WakeState;
}

// A thread-safe handle that wakes one parked await. Copies share the target;
// waking a task that is gone, or waking twice before it runs, does nothing
// more than once.
class Waker {
public:
  // Resumes the parked task on its main context (never synchronously).
  void wake() const;
  bool same_target(const Waker& other) const { return state_ == other.state_; }
  // Whether the parking place is gone (its frame was destroyed), so that a
  // wake can never resume anything again.
  bool expired() const;

private:
  friend class WakeSlot;
  explicit Waker(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::WakeState> state_;
};

// The parking place of one task inside its frame. `co_await slot.park()`
// suspends until a waker of the slot is woken; a wake that came since the
// last park returns at once. When the frame is destroyed the slot dies and
// later wakes are ignored.
class WakeSlot {
public:
  WakeSlot();
  ~WakeSlot();
  WakeSlot(const WakeSlot&) = delete;
  WakeSlot& operator=(const WakeSlot&) = delete;

  Waker waker() const { return Waker(state_); }

  struct ParkAwaiter {
    WakeSlot* slot;
    bool await_ready() const noexcept;
    template <typename P> bool await_suspend(std::coroutine_handle<P> h) noexcept {
      return slot->suspend(h, h.promise().root);
    }
    void await_resume() const noexcept {}
  };
  ParkAwaiter park() { return ParkAwaiter{this}; }

private:
  bool suspend(std::coroutine_handle<> h, detail::RootState* root) noexcept;
  std::shared_ptr<detail::WakeState> state_;
};

} // namespace vesk
