// The settings persistence worker: one thread with a store of its own that
// writes the General tab's edits in the order they were made, so that no
// settings file is written on the main thread.
#pragma once

#include "async/application_hold.hpp"
#include "platform-core/glib_ptr.hpp"
#include "settings/settings_model.hpp"
#include "settings/settings_store.hpp"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vesk {

// The worker's handle, shared by the main window's state and the General
// tab's rows. The thread lives until the last handle goes; every job queued
// by then is still written and answered.
class SettingsPersistenceWorker {
public:
  // Starts the thread; `open_store` runs on it, once, with the thread's own
  // main context pushed as its default (a keyfile store delivers its file
  // monitor there). The program stops when the thread cannot be started.
  static std::shared_ptr<SettingsPersistenceWorker>
  start_settings_persistence_worker(SettingsStoreFactory open_store);

  // Closes the queue and leaves joining the thread to a thread of its own.
  ~SettingsPersistenceWorker();
  SettingsPersistenceWorker(const SettingsPersistenceWorker&) = delete;
  SettingsPersistenceWorker& operator=(const SettingsPersistenceWorker&) = delete;

  // The job queue, shared with the thread: first in, first out, without a
  // bound; closed when the last handle goes.
  struct Queue;

private:
  SettingsPersistenceWorker() = default;
  friend void submit_setting_write(std::shared_ptr<SettingsPersistenceWorker>,
                                   std::shared_ptr<SettingsModel>, SettingWriteRequest,
                                   ApplicationHold);

  std::shared_ptr<Queue> queue_;
  std::optional<std::thread> thread_;
};

// Queues `request` (made by prepare_setting_write) for the worker and starts
// the main-loop task that waits for its answer and hands it to `model`.
// The task holds the model and `hold` (the default application is held
// when the caller gave an empty hold) until the answer has been applied;
// it does not keep the worker alive. A worker that is gone or a queue that
// closes without an answer fails the write with "the settings persistence
// queue is unavailable". Main thread.
void submit_setting_write(std::shared_ptr<SettingsPersistenceWorker> worker,
                          std::shared_ptr<SettingsModel> model, SettingWriteRequest request,
                          ApplicationHold hold = {});

// The store's write of one request on the worker thread: Superseded when
// the key's generation moved on, else the store's answer. Holds the
// request's write lock throughout.
SettingWriteOutcome persist_setting_write(SettingsStore& store, const SettingWriteRequest& request);

} // namespace vesk
