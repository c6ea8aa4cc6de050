// The executor behind Task: root bookkeeping, start-up and wake-ups.
#include "async/task.hpp"

#include <gio/gio.h>

namespace vesk {
namespace detail {

[[noreturn]] void task_exception_escaped() noexcept {
  std::fputs("an exception escaped a task\n", stderr);
  std::abort();
}

RootState::RootState(TaskScope* scope, std::coroutine_handle<> root, GMainContext* context)
    : scope_(scope), root_(root), context_(g_main_context_ref(context)) {}

RootState::~RootState() {
  g_main_context_unref(context_);
}

void RootState::resume(std::coroutine_handle<> h) {
  // The owner stays alive for the whole resumption, even when the task drops
  // the last other reference to it; the reference is released last, when
  // this root may be gone already, so that the owner's dispose (which
  // cancels the scope) runs with the task suspended.
  GObject* owner = scope_ && scope_->owner_ ? G_OBJECT(g_object_ref(scope_->owner_)) : nullptr;
  ++running_;
  h.resume();
  --running_;
  if (running_ == 0 && (finished_ || detached_))
    destroy_now();
  if (owner)
    g_object_unref(owner);
}

// Frees the frame chain and forgets the root. The frames' destructors may run
// arbitrary code (awaitables detaching), but never resume this root.
void RootState::destroy_now() {
  if (start_source_) {
    GSource* source = g_main_context_find_source_by_id(context_, start_source_);
    if (source)
      g_source_destroy(source);
    start_source_ = 0;
  }
  if (scope_)
    scope_->roots_.erase(pos_);
  std::coroutine_handle<> root = std::exchange(root_, {});
  delete this;
  if (root)
    root.destroy();
}

struct WakeState {
  std::mutex mutex;
  bool alive = true;
  bool notified = false;
  std::coroutine_handle<> parked;
  RootState* root = nullptr;
  GMainContext* context = nullptr; // owned while parked
};

} // namespace detail

TaskScope::TaskScope(GObject* owner) : owner_(owner) {
  g_object_weak_ref(owner, &TaskScope::owner_disposed, this);
}

TaskScope::~TaskScope() {
  if (owner_)
    g_object_weak_unref(owner_, &TaskScope::owner_disposed, this);
  cancel_all();
}

// Runs in the owner's dispose, with every task of the scope suspended (a
// resumption holds the owner, so its last reference can only go between
// resumptions), unless something runs the dispose by hand: then a running
// task is destroyed at its next suspension, its owner still held.
void TaskScope::owner_disposed(gpointer data, GObject*) {
  auto* scope = static_cast<TaskScope*>(data);
  scope->owner_ = nullptr;
  scope->disposed_ = true;
  scope->cancel_all();
}

void TaskScope::spawn(Task<void> task) {
  if (disposed_)
    return; // `task` is destroyed unstarted
  Task<void>::Handle h = task.release();
  GMainContext* context = g_main_context_ref_thread_default();
  auto* root = new detail::RootState(this, h, context);
  g_main_context_unref(context);
  h.promise().root = root;
  roots_.push_back(root);
  root->pos_ = std::prev(roots_.end());

  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<detail::RootState*>(data);
        r->start_source_ = 0;
        r->resume(r->root_);
        return G_SOURCE_REMOVE;
      },
      root, nullptr);
  g_source_set_static_name(source, "vesk task start");
  root->start_source_ = g_source_attach(source, context);
  g_source_unref(source);
}

void TaskScope::cancel_all() {
  std::list<detail::RootState*> roots;
  roots.swap(roots_);
  for (detail::RootState* root : roots) {
    root->scope_ = nullptr;
    if (root->running_)
      root->detached_ = true; // destroyed when it next suspends
    else
      root->destroy_now();
  }
}

namespace {
GQuark object_tasks_quark() {
  static const GQuark quark = g_quark_from_static_string("vesk-object-tasks");
  return quark;
}
} // namespace

TaskScope& object_tasks(gpointer object) {
  GObject* owner = G_OBJECT(object);
  if (auto* scope = static_cast<TaskScope*>(g_object_get_qdata(owner, object_tasks_quark())))
    return *scope;
  auto* scope = new TaskScope(owner);
  g_object_set_qdata_full(owner, object_tasks_quark(), scope,
                          [](gpointer data) { delete static_cast<TaskScope*>(data); });
  return *scope;
}

TaskScope& application_tasks() {
  GApplication* application = g_application_get_default();
  if (!application) {
    std::fputs("a task was spawned for the application before it exists\n", stderr);
    std::abort();
  }
  return object_tasks(application);
}

WakeSlot::WakeSlot() : state_(std::make_shared<detail::WakeState>()) {}

WakeSlot::~WakeSlot() {
  GMainContext* context;
  {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
    state_->parked = {};
    context = std::exchange(state_->context, nullptr);
  }
  if (context)
    g_main_context_unref(context);
}

bool WakeSlot::ParkAwaiter::await_ready() const noexcept {
  std::lock_guard lock(slot->state_->mutex);
  return std::exchange(slot->state_->notified, false);
}

bool WakeSlot::suspend(std::coroutine_handle<> h, detail::RootState* root) noexcept {
  std::lock_guard lock(state_->mutex);
  if (std::exchange(state_->notified, false))
    return false;
  state_->parked = h;
  state_->root = root;
  if (!state_->context)
    state_->context = g_main_context_ref(root->context());
  return true;
}

bool Waker::expired() const {
  std::lock_guard lock(state_->mutex);
  return !state_->alive;
}

void Waker::wake() const {
  GMainContext* context;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->alive || state_->notified)
      return;
    state_->notified = true;
    if (!state_->parked)
      return; // woken while running: the next park returns at once
    context = g_main_context_ref(state_->context);
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_static_name(source, "vesk task wake");
  auto* keep = new std::shared_ptr<detail::WakeState>(state_);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto& state = *static_cast<std::shared_ptr<detail::WakeState>*>(data);
        std::coroutine_handle<> h;
        detail::RootState* root;
        {
          std::lock_guard lock(state->mutex);
          if (!state->alive || !state->parked)
            return G_SOURCE_REMOVE;
          h = std::exchange(state->parked, {});
          root = state->root;
          state->notified = false;
        }
        root->resume(h);
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<detail::WakeState>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
  g_main_context_unref(context);
}

} // namespace vesk
