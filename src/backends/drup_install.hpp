// Installing a package through the system configurator and following the
// change drupd starts for it, with its download percent.
#pragma once

#include "failures/apply_error.hpp"
#include "async/cancellation_token.hpp"
#include "platform-core/expected.hpp"
#include "backends/system_configurator_port.hpp"
#include "async/task.hpp"
#include "async/timer.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk {

// What the caller lends to an install; it must outlive the install's task.
struct InstallContext {
  std::unique_ptr<Timer> timer;
  CancellationToken token;
  // The pause between two reads of the change.
  std::chrono::nanoseconds poll_interval = std::chrono::seconds(1);
};

// Called on the main thread from inside the follow loop with the download
// percent (0 to 100), or none once a running download is no longer seen.
using InstallProgressCallback = std::function<void(std::optional<std::uint8_t>)>;

// How following a change can fail.
struct ChangeFollowError {
  enum class Kind {
    Cancelled,
    // drupd ended the change without success; `text` says how.
    Failed,
    // Ten reads in a row failed; `text` is the last read's error.
    Unreadable,
  };
  Kind kind = Kind::Cancelled;
  std::string text;

  bool operator==(const ChangeFollowError&) const = default;
};

// `Cancelled`, `Failed("...")` or `Unreadable("...")`.
std::string debug_repr(const ChangeFollowError& error);

// Reads the change at once and then after every pause of the context's poll
// interval until drupd reports it ready: success when it ended "Done", else
// `Failed` with drupd's error text (or "drupd ended the change as
// {status}"). Up to nine failed reads in a row are absorbed; the tenth ends
// the loop as `Unreadable`. The token is tested before every read. The
// percent reported never goes down while a download runs. `expected_bytes`
// is the size of the whole download the caller expects, 0 when unknown.
// Main thread; the configurator and the context must outlive the task. The
// change itself goes on in drupd whatever ends the loop.
Task<vesk::expected<void, ChangeFollowError>>
follow_install_change(std::shared_ptr<SystemConfiguratorPort> configurator, std::string change_id,
                      std::shared_ptr<InstallContext> context, InstallProgressCallback progress,
                      std::uint64_t expected_bytes);

// Asks the configurator to install `package` and follows its change: a
// package drupd already had succeeds at once without calling `progress`.
// The context's token, cancelled before the request, ends the install
// before drupd is asked; once asked, the request runs to drupd's answer
// whatever the token, and the token ends only the following.
// A failed follow is reported as the failure of the request it concerns:
// the install ("POST /v2/drups/{package} (install, latest/edge)", without
// the 202 of its acceptance) with drupd's error text unchanged, or the
// reads ("GET /v2/changes/{id}").
// Same threads and lifetimes as follow_install_change.
Task<vesk::expected<void, ApplyError>>
install_drup_package(std::shared_ptr<SystemConfiguratorPort> configurator, std::string package,
                     std::shared_ptr<InstallContext> context, InstallProgressCallback progress,
                     std::uint64_t expected_bytes);

} // namespace vesk
