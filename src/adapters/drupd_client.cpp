// drupd over its Unix socket: the blocking exchange and endpoints, and the
// ports that run them on worker threads.
#include "adapters/drupd_client.hpp"

#include "adapters/drupd_http.hpp"
#include "plans/drup_names.hpp"
#include "platform-core/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <variant>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk {
namespace drupd {
namespace {

using Failure = vesk::unexpected<DrupdError>;
using std::chrono::steady_clock;

// "{description} (os error N)".
std::string os_error_text(int errnum) {
  char buffer[256];
  const char* description = strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", description, errnum);
}

// Closes the socket on every path.
class SocketFd {
public:
  explicit SocketFd(int fd) : fd_(fd) {}
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  ~SocketFd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

// The time-outs and failures of one exchange, measured from its start.
class Clock {
public:
  Clock(DrupdPhase phase, Instant start) : phase_(phase), start_(start) {}

  DrupdError timed_out() const {
    return DrupdError::timed_out(phase_, steady_clock::now() - start_);
  }

  // A failed socket call: an expired socket time-out is TimedOut, anything
  // else a Transport error with the system's text.
  DrupdError io_error(int errnum) const {
    if (errnum == EAGAIN || errnum == EWOULDBLOCK || errnum == ETIMEDOUT)
      return timed_out();
    return DrupdError::transport(os_error_text(errnum));
  }

  // Sets SO_RCVTIMEO or SO_SNDTIMEO to what is left until `deadline`; a
  // socket time-out of zero would mean none, so the least is 1 µs.
  vesk::expected<void, DrupdError> set_timeout(int fd, int option, Instant deadline) const {
    auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now());
    if (left.count() < 1)
      left = std::chrono::microseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
      return Failure(io_error(errno));
    return {};
  }

private:
  DrupdPhase phase_;
  Instant start_;
};

// The milliseconds poll() may wait until `until`: rounded up, so that the
// wait never ends before it, and at most INT_MAX.
int poll_timeout(Instant until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - steady_clock::now());
  if (left.count() <= 0)
    return 0;
  return left.count() >= INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

// Waits until `fd` (-1: none) is readable, the token's descriptor is, or
// `until` passes. Gives the poll() result: -1 with errno (never EINTR), 0 at
// `until`, else the count of ready descriptors; `fd_ready` tells about `fd`.
int wait_for(int fd, int wake_fd, Instant until, bool& fd_ready) {
  for (;;) {
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = ::poll(fds, fd >= 0 ? 2 : 1, poll_timeout(until));
    if (n < 0 && errno == EINTR)
      continue;
    fd_ready = fd >= 0 && fds[1].revents != 0;
    return n;
  }
}

// The connected socket as the response reader sees it. A read waits in
// poll() on the socket and on the token's descriptor, so that a cancelled
// token ends it at once instead of at the exchange's deadline.
class SocketStream final : public ResponseStream {
public:
  SocketStream(int fd, int wake_fd, const Clock& clock, Instant deadline,
               const CancellationToken& token)
      : fd_(fd), wake_fd_(wake_fd), clock_(clock), deadline_(deadline), token_(token) {}

  vesk::expected<void, DrupdError> check_deadline() override {
    if (steady_clock::now() >= deadline_)
      return Failure(clock_.timed_out());
    return {};
  }

  vesk::expected<std::size_t, DrupdError> read(std::span<char> buffer) override {
    for (;;) {
      if (auto in_time = check_deadline(); !in_time)
        return Failure(std::move(in_time.error()));
      if (token_.is_cancelled())
        return Failure(DrupdError::cancelled());
      bool readable = false;
      if (wait_for(fd_, wake_fd_, deadline_, readable) < 0)
        return Failure(clock_.io_error(errno));
      if (!readable)
        continue; // the deadline or the token: both are looked at above
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n >= 0)
        return static_cast<std::size_t>(n);
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
        return Failure(clock_.io_error(errno));
    }
  }

  bool is_cancelled() override { return token_.is_cancelled(); }

private:
  int fd_;
  int wake_fd_;
  const Clock& clock_;
  Instant deadline_;
  const CancellationToken& token_;
};

vesk::expected<void, DrupdError> write_all(int fd, std::string_view bytes, const Clock& clock) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that closed gives EPIPE, never SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return Failure(DrupdError::transport("failed to write whole buffer"));
    } else if (errno != EINTR) {
      return Failure(clock.io_error(errno));
    }
  }
  return {};
}

// The socket address of `path`, or the reason it has none.
vesk::expected<std::pair<sockaddr_un, socklen_t>, std::string>
unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.find('\0') != std::string::npos)
    return vesk::unexpected(std::string("path contains a NUL byte"));
  if (path.size() >= sizeof address.sun_path)
    return vesk::unexpected(
        fmt::format("path must be shorter than {} bytes", sizeof address.sun_path));
  std::memcpy(address.sun_path, path.data(), path.size());
  return std::pair{address,
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1)};
}

const char* action_word(InterfaceAction action) {
  return action == InterfaceAction::Connect ? "connect" : "disconnect";
}

// A request bounded by its own time-out alone, counted from now.
Request single_request(std::string_view method, std::string_view path,
                       std::optional<std::string_view> body, std::chrono::nanoseconds timeout) {
  const Instant start = steady_clock::now();
  return Request{.method = method,
                 .path = path,
                 .body = body,
                 .phase = DrupdPhase::Request,
                 .timeout = timeout,
                 .start = start,
                 .deadline = start + timeout};
}

// One exchange, its body decoded: a synchronous or asynchronous envelope.
// drupd's error envelope ends as its classified DrupdError.
vesk::expected<DrupdEnvelope, DrupdError> exchange_envelope(const std::string& socket_path,
                                                            const Request& request,
                                                            const CancellationToken& token) {
  auto body = send_drupd_request(socket_path, request, token);
  if (!body)
    return Failure(std::move(body.error()));
  auto envelope = decode_drupd_envelope(*body);
  if (!envelope)
    return Failure(std::move(envelope.error()));
  if (auto* error = std::get_if<DrupdEnvelope::Error>(&envelope->value))
    return Failure(
        classify_drupd_error(error->status, std::move(error->kind), std::move(error->message)));
  return envelope;
}

// A GET whose result `read` turns into the value; a result it cannot read
// is the Protocol error "could not parse {name}: {reason}". `what` names the
// resource as drupd_get_json does.
template <typename T>
vesk::expected<T, DrupdError> get_and_read(const DrupdTarget& target, std::string_view path,
                                           std::string_view what, std::string_view name,
                                           vesk::expected<T, std::string> (*read)(const JsonValue&),
                                           const CancellationToken& token) {
  auto result = drupd_get_json(target, path, what, token);
  if (!result)
    return Failure(std::move(result.error()));
  auto value = read(*result);
  if (!value)
    return Failure(
        DrupdError::protocol(fmt::format("could not parse {}: {}", name, value.error())));
  return std::move(*value);
}

} // namespace

vesk::expected<std::string, DrupdError> send_drupd_request(const std::string& socket_path,
                                                           const Request& request,
                                                           const CancellationToken& token) {
  if (token.is_cancelled())
    return Failure(DrupdError::cancelled());
  const Clock clock(request.phase, request.start);
  const Instant now = steady_clock::now();
  if (now >= request.deadline)
    return Failure(clock.timed_out());
  const Instant deadline = std::min(request.deadline, now + request.timeout);

  const auto connect_failure = [&](std::string_view reason) {
    return Failure(DrupdError::transport(fmt::format("connect {}: {}", socket_path, reason)));
  };
  // Lives as long as the token, which the caller holds for the exchange.
  const int wake_fd = token.wake_descriptor();
  if (wake_fd < 0)
    return connect_failure(os_error_text(errno));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return connect_failure(os_error_text(errno));
  const SocketFd socket(fd);
  auto address = unix_address(socket_path);
  if (!address)
    return connect_failure(address.error());
  // A blocking connect to a Unix socket whose listen backlog is full waits
  // up to the send time-out (then EAGAIN); without one it could wait for
  // ever, so the exchange's deadline bounds the connect as well.
  if (auto set = clock.set_timeout(fd, SO_SNDTIMEO, deadline); !set)
    return Failure(std::move(set.error()));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->first), address->second) != 0) {
    const int errnum = errno;
    if (errnum == EAGAIN || errnum == EWOULDBLOCK || errnum == ETIMEDOUT)
      return Failure(clock.timed_out());
    return connect_failure(os_error_text(errnum));
  }

  if (steady_clock::now() >= deadline)
    return Failure(clock.timed_out());
  if (auto set = clock.set_timeout(fd, SO_RCVTIMEO, deadline); !set)
    return Failure(std::move(set.error()));
  if (steady_clock::now() >= deadline)
    return Failure(clock.timed_out());
  if (auto set = clock.set_timeout(fd, SO_SNDTIMEO, deadline); !set)
    return Failure(std::move(set.error()));

  if (auto written =
          write_all(fd, build_drupd_request(request.method, request.path, request.body), clock);
      !written)
    return Failure(std::move(written.error()));

  SocketStream stream(fd, wake_fd, clock, deadline, token);
  return read_drupd_response(stream);
}

vesk::expected<JsonValue, DrupdError> drupd_get_json(const DrupdTarget& target,
                                                     std::string_view path, std::string_view what,
                                                     const CancellationToken& token) {
  auto envelope = exchange_envelope(
      target.socket_path,
      single_request("GET", path, std::nullopt, target.timeouts.request_timeout), token);
  if (!envelope)
    return Failure(std::move(envelope.error()));
  if (auto* sync = std::get_if<DrupdEnvelope::Sync>(&envelope->value))
    return std::move(sync->result);
  return Failure(DrupdError::protocol(fmt::format("unexpected async envelope for {}", what)));
}

vesk::expected<std::optional<std::string>, DrupdError>
drupd_post_json(const DrupdTarget& target, std::string_view path, std::string_view body,
                const CancellationToken& token) {
  auto envelope = exchange_envelope(
      target.socket_path,
      single_request("POST", path, body, target.timeouts.interactive_request_timeout), token);
  if (!envelope)
    return Failure(std::move(envelope.error()));
  if (std::holds_alternative<DrupdEnvelope::Sync>(envelope->value))
    return std::optional<std::string>();
  std::string& change = std::get<DrupdEnvelope::Async>(envelope->value).change;
  if (!is_valid_change_id(change))
    return Failure(DrupdError::protocol(
        fmt::format("drupd returned an invalid change id: {}", quote_literal(change))));
  return std::optional<std::string>(std::move(change));
}

vesk::expected<std::vector<InstalledDrup>, DrupdError>
fetch_installed_packages(const DrupdTarget& target, const CancellationToken& token) {
  return get_and_read(target, "/v2/drups", "the drups", "the drups", read_installed_drups, token);
}

vesk::expected<ContentConnections, DrupdError>
fetch_content_connections(const DrupdTarget& target, const CancellationToken& token) {
  return get_and_read(target, "/v2/connections?select=all&interface=content",
                      "the content connections", "the content connections",
                      read_content_connections, token);
}

vesk::expected<std::vector<ChangeInProgress>, DrupdError>
fetch_changes_in_progress(const DrupdTarget& target, const CancellationToken& token) {
  return get_and_read(target, "/v2/changes?select=in-progress", "the changes list",
                      "the changes list", parse_change_list, token);
}

vesk::expected<bool, DrupdError> fetch_user_daemons_enabled(const DrupdTarget& target,
                                                            const CancellationToken& token) {
  auto result = drupd_get_json(target, "/v2/system-info", "the system information", token);
  if (!result)
    return Failure(std::move(result.error()));
  return read_user_daemons_enabled(*result);
}

vesk::expected<ChangeInProgress, DrupdError>
fetch_change(const DrupdTarget& target, std::string_view id, const CancellationToken& token) {
  if (!is_valid_change_id(id))
    return Failure(DrupdError::protocol(
        fmt::format("refusing to read invalid change id: {}", quote_literal(id))));
  return get_and_read(target, fmt::format("/v2/changes/{}", id), "a change", "the change",
                      parse_change, token);
}

vesk::expected<std::optional<std::string>, DrupdError>
post_package_install(const DrupdTarget& target, std::string_view name,
                     const CancellationToken& token) {
  if (!is_valid_drup_name(name))
    return Failure(DrupdError::transport(fmt::format("invalid drup name: {}", name)));
  auto change = drupd_post_json(target, fmt::format("/v2/drups/{}", name), install_body, token);
  if (!change) {
    const DrupdError& error = change.error();
    if (error.kind == DrupdError::Kind::Rejected && error.drupd_kind == "drup-already-installed")
      return std::optional<std::string>();
    return Failure(std::move(change.error()));
  }
  if (!*change)
    return Failure(DrupdError::protocol("drupd answered an install synchronously"));
  return std::move(*change);
}

std::string interface_action_body(const InterfaceActionRequest& request) {
  JsonValue body = JsonValue::object();
  body["action"] = action_word(request.action);
  body["plugs"] = JsonValue::array({JsonValue{{"drup", "vesk"}, {"plug", "backend"}}});
  body["slots"] = JsonValue::array({JsonValue{{"drup", request.drup}, {"slot", request.slot}}});
  // Names are checked ASCII before a body is built, so dumping cannot throw.
  return body.dump();
}

vesk::expected<void, DrupdError> post_interface_action(const DrupdTarget& target,
                                                       const InterfaceActionRequest& request,
                                                       const CancellationToken& token) {
  if (token.is_cancelled())
    return Failure(DrupdError::cancelled());
  if (!is_valid_drup_name(request.drup))
    return Failure(
        DrupdError::transport(fmt::format("invalid backend drup name: {}", request.drup)));
  if (!is_valid_slot_name(request.slot))
    return Failure(
        DrupdError::transport(fmt::format("invalid backend slot name: {}", request.slot)));

  // Every time-out of the wait counts from here, just before the POST.
  const Instant start = steady_clock::now();
  auto change = drupd_post_json(target, "/v2/interfaces", interface_action_body(request), token);
  if (!change)
    return Failure(std::move(change.error()));
  if (!*change)
    return {};

  const DrupdTimeouts& timeouts = target.timeouts;
  const Instant wait_deadline = steady_clock::now() + timeouts.change_wait_timeout;
  const std::string path = fmt::format("/v2/changes/{}", **change);
  if (token.is_cancelled())
    return Failure(DrupdError::cancelled());
  const int wake_fd = token.wake_descriptor();
  if (wake_fd < 0)
    return Failure(DrupdError::transport(os_error_text(errno)));

  for (;;) {
    if (steady_clock::now() >= wait_deadline)
      return Failure(DrupdError::timed_out(DrupdPhase::ChangePolling, steady_clock::now() - start));
    auto envelope = exchange_envelope(target.socket_path,
                                      Request{.method = "GET",
                                              .path = path,
                                              .phase = DrupdPhase::ChangePolling,
                                              .timeout = timeouts.request_timeout,
                                              .start = start,
                                              .deadline = wait_deadline},
                                      token);
    if (!envelope)
      return Failure(std::move(envelope.error()));
    if (std::holds_alternative<DrupdEnvelope::Async>(envelope->value))
      return Failure(DrupdError::protocol("unexpected async envelope while polling change"));
    auto state = read_change_body(std::get<DrupdEnvelope::Sync>(envelope->value).result);
    if (!state)
      return Failure(DrupdError::protocol("could not parse change body: " + state.error()));
    if (state->ready) {
      if (state->err)
        return Failure(DrupdError::rejected(200, "change-failed", std::move(*state->err)));
      return {};
    }
    // The pause between polls: a cancelled token ends it at once.
    const Instant until = steady_clock::now() + timeouts.change_poll_interval;
    while (steady_clock::now() < until && !token.is_cancelled()) {
      bool unused = false;
      if (wait_for(-1, wake_fd, until, unused) < 0)
        return Failure(DrupdError::transport(os_error_text(errno)));
    }
    if (token.is_cancelled())
      return Failure(DrupdError::cancelled());
  }
}

} // namespace drupd

DrupdError drupd_worker_panicked(std::string_view text) {
  if (text.empty())
    return DrupdError::transport("drupd worker panicked");
  return DrupdError::transport(fmt::format("drupd worker panicked: {}", text));
}

DrupdClient::DrupdClient(std::string socket_path, DrupdTimeouts timeouts)
    : target_(std::make_shared<const DrupdTarget>(DrupdTarget{std::move(socket_path), timeouts})) {}

namespace {

using Target = std::shared_ptr<const DrupdTarget>;

// Runs `operation(target, arguments..., job token)` as a drupd job whose
// token is linked to `token` and to the awaiting task. The job shares the
// client's target and owns its arguments, so it needs nothing of the client.
template <typename Operation, typename... Arguments>
auto run_on_worker(Target target, CancellationToken token, Operation operation,
                   Arguments... arguments) {
  auto job = [target = std::move(target), operation,
              ... arguments = std::move(arguments)](const CancellationToken& job_token) {
    return operation(*target, arguments..., job_token);
  };
  return run_drupd_job(std::move(token), std::move(job));
}

// The two operations that check their argument first: free coroutines whose
// frames own the target, so that a task outliving its client stays sound.
Task<vesk::expected<std::optional<std::string>, DrupdError>>
install_task(Target target, std::string name, CancellationToken token) {
  if (!is_valid_drup_name(name))
    co_return vesk::unexpected(DrupdError::transport(fmt::format("invalid drup name: {}", name)));
  auto work = run_on_worker(std::move(target), std::move(token), drupd::post_package_install,
                            std::move(name));
  co_return co_await std::move(work);
}

Task<vesk::expected<ChangeInProgress, DrupdError>> change_task(Target target, std::string id,
                                                               CancellationToken token) {
  if (!is_valid_change_id(id))
    co_return vesk::unexpected(DrupdError::protocol(
        fmt::format("refusing to read invalid change id: {}", quote_literal(id))));
  auto work =
      run_on_worker(std::move(target), std::move(token), drupd::fetch_change, std::move(id));
  co_return co_await std::move(work);
}

} // namespace

Task<vesk::expected<void, DrupdError>>
DrupdClient::post_interface_action(InterfaceActionRequest request, CancellationToken token) {
  return run_on_worker(target_, std::move(token), drupd::post_interface_action, std::move(request));
}

Task<vesk::expected<std::vector<ChangeInProgress>, DrupdError>>
DrupdClient::fetch_changes_in_progress(CancellationToken token) {
  return run_on_worker(target_, std::move(token), drupd::fetch_changes_in_progress);
}

Task<vesk::expected<bool, DrupdError>>
DrupdClient::fetch_user_daemons_enabled(CancellationToken token) {
  return run_on_worker(target_, std::move(token), drupd::fetch_user_daemons_enabled);
}

Task<vesk::expected<std::optional<std::string>, DrupdError>>
DrupdClient::post_package_install(std::string name, CancellationToken token) {
  return install_task(target_, std::move(name), std::move(token));
}

Task<vesk::expected<ChangeInProgress, DrupdError>>
DrupdClient::fetch_change(std::string id, CancellationToken token) {
  return change_task(target_, std::move(id), std::move(token));
}

Task<vesk::expected<std::vector<InstalledDrup>, DrupdError>>
DrupdClient::fetch_installed_packages(CancellationToken token) {
  return run_on_worker(target_, std::move(token), drupd::fetch_installed_packages);
}

Task<vesk::expected<ContentConnections, DrupdError>>
DrupdClient::fetch_content_connections(CancellationToken token) {
  return run_on_worker(target_, std::move(token), drupd::fetch_content_connections);
}

} // namespace vesk
