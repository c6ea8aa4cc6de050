// The two ports through which the rest of the program reaches drupd:
// changes, installs and the user-daemons switch; and the inventory.
#pragma once

#include "async/cancellation_token.hpp"
#include "drupd/drup_changes.hpp"
#include "drupd/drupd_error.hpp"
#include "drupd/drupd_records.hpp"
#include "platform-core/expected.hpp"
#include "async/task.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Changes, installs and the user-daemons switch. Every operation returns a
// lazy task: nothing is checked or sent before it is first awaited, on the
// main context; the request itself never runs on the main thread. The port
// object must outlive the awaited task. Cancelling the token ends a running
// request at its next check.
class DrupdPort {
public:
  virtual ~DrupdPort() = default;

  // Connects or disconnects a provider slot and follows drupd's change to its end.
  virtual Task<vesk::expected<void, DrupdError>>
  post_interface_action(InterfaceActionRequest request, CancellationToken token) = 0;

  // The changes that are not ready yet.
  virtual Task<vesk::expected<std::vector<ChangeInProgress>, DrupdError>>
  fetch_changes_in_progress(CancellationToken token) = 0;

  // Whether drupd's user daemons are enabled.
  virtual Task<vesk::expected<bool, DrupdError>>
  fetch_user_daemons_enabled(CancellationToken token) = 0;

  // Starts installing a package: the change id, or none when it is installed already.
  virtual Task<vesk::expected<std::optional<std::string>, DrupdError>>
  post_package_install(std::string name, CancellationToken token) = 0;

  // Reads one change.
  virtual Task<vesk::expected<ChangeInProgress, DrupdError>>
  fetch_change(std::string id, CancellationToken token) = 0;
};

// The installed packages and the content connections; same rules as DrupdPort.
class DrupdInventoryPort {
public:
  virtual ~DrupdInventoryPort() = default;

  virtual Task<vesk::expected<std::vector<InstalledDrup>, DrupdError>>
  fetch_installed_packages(CancellationToken token) = 0;

  virtual Task<vesk::expected<ContentConnections, DrupdError>>
  fetch_content_connections(CancellationToken token) = 0;
};

} // namespace vesk
