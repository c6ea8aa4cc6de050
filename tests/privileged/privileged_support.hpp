// Stand-ins and helpers of the privileged-change tests: a scripted drupd
// port, a capture of this process's standard error, and readable forms of
// failures. (The scripted configurator and the timer are in tests/fakes.)
#pragma once

#include "async/async.hpp"
#include "backends/drup_install.hpp"
#include "drupd/drupd_ports.hpp"
#include "failures/operation_failures.hpp"
#include "backends/system_configurator_port.hpp"
#include "test_support.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// "Command(\"pkexec\", [\"a\"], Some(127), \"err\")",
// "Request(\"GET /v2/changes/7\", None)" or "None".
std::string step_text(const std::optional<FailedOperation>& step);

// The error's text and its step, one line each: what a failure report shows.
std::string failure_text(const ApplyError& error);

// A DrupdPort that answers each operation from its own queue, in order, and
// records what it was asked. A cancelled token answers Cancelled without
// taking from the queue; an empty queue answers a transport error.
class ScriptedDrupdPort final : public DrupdPort {
public:
  std::deque<vesk::expected<void, DrupdError>> interface_answers;
  std::deque<vesk::expected<std::vector<ChangeInProgress>, DrupdError>> changes_answers;
  std::deque<vesk::expected<bool, DrupdError>> user_daemons_answers;
  std::deque<vesk::expected<std::optional<std::string>, DrupdError>> install_answers;
  std::deque<vesk::expected<ChangeInProgress, DrupdError>> change_answers;

  std::vector<InterfaceActionRequest> interface_requests;
  std::vector<std::string> installs;
  std::vector<std::string> change_reads;

  Task<vesk::expected<void, DrupdError>> post_interface_action(InterfaceActionRequest request,
                                                               CancellationToken token) override;
  Task<vesk::expected<std::vector<ChangeInProgress>, DrupdError>>
  fetch_changes_in_progress(CancellationToken token) override;
  Task<vesk::expected<bool, DrupdError>>
  fetch_user_daemons_enabled(CancellationToken token) override;
  Task<vesk::expected<std::optional<std::string>, DrupdError>>
  post_package_install(std::string name, CancellationToken token) override;
  Task<vesk::expected<ChangeInProgress, DrupdError>> fetch_change(std::string id,
                                                                  CancellationToken token) override;
};

} // namespace vesk::test
