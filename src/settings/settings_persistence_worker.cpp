// The persistence worker: its thread, the job queue, one write, and the
// main-loop task that waits for each answer.
#include "settings/settings_persistence_worker.hpp"

#include "async/async.hpp"
#include "async/task.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <system_error>

namespace vesk {

namespace {

const char* const queue_unavailable = "the settings persistence queue is unavailable";

struct SettingWriteJob {
  OneShotSender<SettingWriteOutcome> reply;
  SettingWriteRequest request;
};

[[noreturn]] void thread_spawn_failed() {
  std::fputs("failed to spawn thread\n", stderr);
  std::abort();
}

} // namespace

struct SettingsPersistenceWorker::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<SettingWriteJob> jobs;
  bool closed = false;

  // The next job, waiting without a deadline; none once the queue is closed
  // and empty.
  std::optional<SettingWriteJob> receive() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return closed || !jobs.empty(); });
    if (jobs.empty())
      return std::nullopt;
    SettingWriteJob job = std::move(jobs.front());
    jobs.pop_front();
    return job;
  }
};

namespace {

// Runs what the thread's main context has ready: the keyfile backend's file
// monitor reloads the worker's copy of the file there, so that a write never
// puts back values that another store changed meanwhile.
void drain(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

void run_settings_persistence_worker(std::shared_ptr<SettingsPersistenceWorker::Queue> queue,
                                     SettingsStoreFactory open_store) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    auto store = open_store();
    while (std::optional<SettingWriteJob> job = queue->receive()) {
      drain(context);
      SettingWriteOutcome outcome = SettingWriteOutcome::superseded();
      if (!store) {
        outcome = SettingWriteOutcome::failed(store.error());
      } else {
        try {
          outcome = persist_setting_write(**store, job->request);
        } catch (const std::exception&) {
          outcome = SettingWriteOutcome::failed(
              SettingsStoreError::open("the settings persistence worker terminated unexpectedly"));
        }
      }
      // Nobody may wait any more; the answer is then dropped.
      std::move(job->reply).send(std::move(outcome));
    }
  }
  drain(context);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// The scope of the tasks that wait for answers. A write's answer is
// applied even after the window that made it has gone, so the tasks belong
// to the application, which the write holds meanwhile; where there is no
// application (the self-check probes' plain window), to this module.
// Main thread.
TaskScope& setting_write_tasks() {
  if (g_application_get_default())
    return application_tasks();
  static TaskScope scope;
  return scope;
}

Task<void> wait_for_setting_write(OneShotReceiver<SettingWriteOutcome> reply,
                                  std::shared_ptr<SettingsModel> model, SettingWriteRequest request,
                                  ApplicationHold hold) {
  std::optional<SettingWriteOutcome> answer = co_await std::move(reply).receive();
  SettingWriteOutcome outcome =
      answer ? std::move(*answer)
             : SettingWriteOutcome::failed(SettingsStoreError::open(queue_unavailable));
  model->apply_setting_write_outcome(request, outcome);
  hold = ApplicationHold();
  model.reset();
}

} // namespace

std::shared_ptr<SettingsPersistenceWorker>
SettingsPersistenceWorker::start_settings_persistence_worker(SettingsStoreFactory open_store) {
  std::shared_ptr<SettingsPersistenceWorker> worker(new SettingsPersistenceWorker());
  worker->queue_ = std::make_shared<Queue>();
  try {
    worker->thread_.emplace(run_settings_persistence_worker, worker->queue_, std::move(open_store));
  } catch (const std::system_error&) {
    thread_spawn_failed();
  }
  return worker;
}

SettingsPersistenceWorker::~SettingsPersistenceWorker() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  queue_->ready.notify_all();
  if (!thread_)
    return;
  // The worker still answers the jobs queued so far; the main thread never
  // waits for that.
  try {
    std::thread joiner([thread = std::move(*thread_)]() mutable { thread.join(); });
    joiner.detach();
  } catch (const std::system_error&) {
    thread_spawn_failed();
  }
}

SettingWriteOutcome persist_setting_write(SettingsStore& store,
                                          const SettingWriteRequest& request) {
  std::lock_guard lock(*request.write_lock);
  if (request.write_state->generation() != request.generation)
    return SettingWriteOutcome::superseded();
  auto written = store.set_setting(request.key, request.value);
  if (!written)
    return SettingWriteOutcome::failed(std::move(written.error()));
  request.write_state->set_last_persisted(request.value);
  return SettingWriteOutcome::written(request.value);
}

void submit_setting_write(std::shared_ptr<SettingsPersistenceWorker> worker,
                          std::shared_ptr<SettingsModel> model, SettingWriteRequest request,
                          ApplicationHold hold) {
  if (!hold.holds())
    hold = ApplicationHold::of_default();
  auto [reply_sender, reply_receiver] = make_oneshot<SettingWriteOutcome>();
  if (worker) {
    SettingsPersistenceWorker::Queue& queue = *worker->queue_;
    std::unique_lock lock(queue.mutex);
    if (!queue.closed) {
      queue.jobs.push_back(SettingWriteJob{std::move(reply_sender), request});
      lock.unlock();
      queue.ready.notify_one();
    }
  }
  // A job that could not be queued drops its sender here, which closes the
  // reply channel: the waiting task reports the queue unavailable.
  { auto dropped = std::move(reply_sender); }
  worker.reset();
  setting_write_tasks().spawn(wait_for_setting_write(std::move(reply_receiver), std::move(model),
                                                     std::move(request), std::move(hold)));
}

} // namespace vesk
