// The drupd client: one HTTP/1.1 exchange per request on drupd's Unix
// socket, the endpoints the program uses, the wait for an interface change,
// and DrupdClient, which offers them as DrupdPort and DrupdInventoryPort.
#pragma once

#include "adapters/drupd_envelope.hpp"
#include "async/async.hpp"
#include "async/cancellation_token.hpp"
#include "drupd/drupd_error.hpp"
#include "drupd/drupd_ports.hpp"
#include "drupd/json_record.hpp"
#include "platform-core/expected.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace vesk {

// The socket the program's drupd listens on.
inline constexpr std::string_view drupd_socket_path = "/run/drupd.socket";

struct DrupdTimeouts {
  // Bound of one GET and of every poll of a change.
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(30);
  // Bound of one POST: drupd may hold it open while it asks the user to authorise.
  std::chrono::nanoseconds interactive_request_timeout = std::chrono::seconds(600);
  // Pause between two polls of a change.
  std::chrono::nanoseconds change_poll_interval = std::chrono::milliseconds(500);
  // Bound of one wait for an interface change.
  std::chrono::nanoseconds change_wait_timeout = std::chrono::seconds(120);
};

// What a blocking operation needs of its client; each worker job owns a copy.
struct DrupdTarget {
  std::string socket_path;
  DrupdTimeouts timeouts;
};

// The blocking layer. Every function here blocks its thread (worker threads
// only, never the main thread), owns its socket for the one exchange, and
// ends with its value or a DrupdError; none throws. Each wait for drupd
// (a read, the pause between polls) also watches the token: a cancelled
// token ends it at once with Cancelled.
namespace drupd {

using Instant = std::chrono::steady_clock::time_point;

// The fixed body of a package install (44 bytes).
inline constexpr std::string_view install_body = R"({"action":"install","channel":"latest/edge"})";

struct Request {
  std::string_view method; // "GET" or "POST"
  std::string_view path;   // begins "/v2/", carries its own query
  std::optional<std::string_view> body;
  DrupdPhase phase = DrupdPhase::Request;
  std::chrono::nanoseconds timeout{0}; // bound of this one exchange
  Instant start;                       // origin of the elapsed time of TimedOut
  Instant deadline;                    // the caller's outer bound
};

// One exchange on a fresh connection: connect (bounded by the exchange's
// deadline too), write the request, read the response. Gives the body of a
// 2xx answer or of an error envelope.
vesk::expected<std::string, DrupdError> send_drupd_request(const std::string& socket_path,
                                                           const Request& request,
                                                           const CancellationToken& token);

// A GET within `request_timeout`: the "result" of a synchronous answer.
// `what` names the resource in "unexpected async envelope for {what}".
vesk::expected<JsonValue, DrupdError> drupd_get_json(const DrupdTarget& target,
                                                     std::string_view path, std::string_view what,
                                                     const CancellationToken& token);

// A POST within `interactive_request_timeout`: the change id of an
// asynchronous answer (checked), or none for a synchronous one.
vesk::expected<std::optional<std::string>, DrupdError>
drupd_post_json(const DrupdTarget& target, std::string_view path, std::string_view body,
                const CancellationToken& token);

vesk::expected<std::vector<InstalledDrup>, DrupdError>
fetch_installed_packages(const DrupdTarget& target, const CancellationToken& token);
vesk::expected<ContentConnections, DrupdError>
fetch_content_connections(const DrupdTarget& target, const CancellationToken& token);
vesk::expected<std::vector<ChangeInProgress>, DrupdError>
fetch_changes_in_progress(const DrupdTarget& target, const CancellationToken& token);
vesk::expected<bool, DrupdError> fetch_user_daemons_enabled(const DrupdTarget& target,
                                                            const CancellationToken& token);
// Refuses an invalid id before connecting.
vesk::expected<ChangeInProgress, DrupdError>
fetch_change(const DrupdTarget& target, std::string_view id, const CancellationToken& token);
// Refuses an invalid name before connecting. An install drupd reports as
// already done gives none.
vesk::expected<std::optional<std::string>, DrupdError>
post_package_install(const DrupdTarget& target, std::string_view name,
                     const CancellationToken& token);

// The compact JSON body of an interface change, keys in drupd's order.
std::string interface_action_body(const InterfaceActionRequest& request);

// Posts the change and, when drupd answers with a change, polls it every
// `change_poll_interval` until it is ready, for at most
// `change_wait_timeout` after the POST's answer. The pause between polls
// waits on the token's descriptor, so a cancellation ends it at once.
vesk::expected<void, DrupdError> post_interface_action(const DrupdTarget& target,
                                                       const InterfaceActionRequest& request,
                                                       const CancellationToken& token);

} // namespace drupd

// Transport "drupd worker panicked: {text}", or without ": {text}" when empty.
DrupdError drupd_worker_panicked(std::string_view text);

// Runs a blocking drupd operation (returning vesk::expected<T, DrupdError>)
// on a worker thread (run_in_thread) and resumes with its result on the main
// context. The body is called with a token of the job's own, linked to its
// task: it is cancelled when `token` is and when the awaiting task is
// destroyed before the body ended, and the body watches it in every wait, so
// a cancelled or dropped request frees its thread at once instead of at its
// time-out (600 s for a POST). A body that throws ends as
// `drupd_worker_panicked`. A dropped job's result is dropped.
template <typename F>
auto run_drupd_job(CancellationToken token, F body)
    -> Task<std::invoke_result_t<F&, const CancellationToken&>> {
  using Result = std::invoke_result_t<F&, const CancellationToken&>;
  detail::CancelOnDrop stop{token.linked_child()};
  // A named local, not built inside the co_await (see async/task.hpp).
  auto job = [body = std::move(body), job_token = stop.token]() mutable -> Result {
    try {
      return body(job_token);
    } catch (const std::exception&) {
      throw;
    } catch (...) {
      // A failure that carries no text.
      throw std::runtime_error("");
    }
  };
  auto outcome = co_await run_in_thread(std::move(job));
  stop.done = true;
  if (!outcome)
    co_return vesk::unexpected(drupd_worker_panicked(outcome.error().message));
  co_return std::move(*outcome);
}

// The drupd client: its socket path and time-outs, never changed after it
// is built and shared with every task and worker job it starts, so a task
// may outlive the client. Share it through std::shared_ptr as either port.
// Main thread: its tasks must be awaited on the thread-default main context.
class DrupdClient final : public DrupdPort, public DrupdInventoryPort {
public:
  // The program passes drupd_socket_path and the default time-outs.
  explicit DrupdClient(std::string socket_path, DrupdTimeouts timeouts = {});

  const DrupdTarget& target() const { return *target_; }

  Task<vesk::expected<void, DrupdError>> post_interface_action(InterfaceActionRequest request,
                                                               CancellationToken token) override;
  Task<vesk::expected<std::vector<ChangeInProgress>, DrupdError>>
  fetch_changes_in_progress(CancellationToken token) override;
  Task<vesk::expected<bool, DrupdError>>
  fetch_user_daemons_enabled(CancellationToken token) override;
  // An invalid name fails before any worker starts.
  Task<vesk::expected<std::optional<std::string>, DrupdError>>
  post_package_install(std::string name, CancellationToken token) override;
  // An invalid id fails before any worker starts.
  Task<vesk::expected<ChangeInProgress, DrupdError>> fetch_change(std::string id,
                                                                  CancellationToken token) override;

  Task<vesk::expected<std::vector<InstalledDrup>, DrupdError>>
  fetch_installed_packages(CancellationToken token) override;
  Task<vesk::expected<ContentConnections, DrupdError>>
  fetch_content_connections(CancellationToken token) override;

private:
  std::shared_ptr<const DrupdTarget> target_;
};

} // namespace vesk
