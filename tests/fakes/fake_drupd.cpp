// The scripted drupd stand-in: accept, read one request, answer, close.
#include "fake_drupd.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk::test {
namespace {

// Waits until `fd` is readable or the server stops; false when it stops or
// nothing came within ten seconds.
bool wait_readable(int fd, int stop_fd, int timeout_ms = 10000) {
  // Poll skips a negative descriptor, so a caller may pass -1 for `stop_fd` to wait on one
  // descriptor alone.
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR)
      continue;
    // A stop wins over data that is ready at the same time. A hang-up also counts as readable, and
    // the following recv tells the two apart.
    return n > 0 && (fds[1].revents & POLLIN) == 0;
  }
}

// The request's Content-Length, 0 without one.
std::size_t request_body_length(std::string_view head) {
  // The leading line break ties the match to the start of a header line, so the name cannot match
  // inside another header's value.
  constexpr std::string_view key = "\r\nContent-Length: ";
  const std::size_t at = head.find(key);
  if (at == std::string_view::npos)
    return 0;
  // Parsing ends at the first character that is no digit, so the rest of the head may follow the
  // number.
  return std::stoul(std::string(head.substr(at + key.size())));
}

} // namespace

std::string http_response(int status, std::string_view body) {
  return fmt::format("HTTP/1.1 {} Answer\r\nContent-Type: application/json\r\n"
                     "Content-Length: {}\r\n\r\n{}",
                     status, body.size(), body);
}

// Doubled braces are literal ones to fmt. The result goes in as it is, so it must already be valid
// JSON.
std::string sync_envelope(std::string_view result_json) {
  return fmt::format(R"({{"type":"sync","status-code":200,"status":"OK","result":{}}})",
                     result_json);
}

std::string async_envelope(std::string_view change) {
  return fmt::format(R"({{"type":"async","status-code":202,"status":"Accepted","change":"{}"}})",
                     change);
}

// Kind and message are inserted without escaping, so a quote or backslash in them must come
// already escaped.
std::string error_envelope(int status, std::string_view kind, std::string_view message) {
  return fmt::format(
      R"({{"type":"error","status-code":{},"result":{{"message":"{}","kind":"{}"}}}})", status,
      message, kind);
}

FakeReply sync_reply(std::string_view result_json) {
  return {http_response(200, sync_envelope(result_json))};
}

FakeReply async_reply(std::string_view change) {
  return {http_response(202, async_envelope(change))};
}

FakeReply error_reply(int status, std::string_view kind, std::string_view message) {
  return {http_response(status, error_envelope(status, kind, message))};
}

// Sends no bytes and keeps the connection open, so the client waits until it gives up or the
// server stops.
FakeReply held_open() {
  return {"", std::chrono::milliseconds(0), true};
}

FakeReply change_state_reply(bool ready, std::string_view status,
                             std::optional<std::string_view> err) {
  // The object stays open here because "err" may follow; the last line closes it. Not ready with
  // "Doing" gives {"id":"7","ready":false,"status":"Doing"}.
  std::string result = fmt::format(R"({{"id":"7","ready":{},"status":"{}")", ready, status);
  if (err)
    result += fmt::format(R"(,"err":"{}")", *err);
  return sync_reply(result + "}");
}

FakeDrupd::FakeDrupd() : socket_path_((dir_ / "drupd.socket").string()) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, since the copy below includes the terminating null.
  if (socket_path_.size() >= sizeof address.sun_path)
    throw std::runtime_error("temporary socket path too long: " + socket_path_);
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  // Evaluation stops at the first call that fails, so errno still belongs to that call when the
  // message is built.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listen_fd_, 64) || ::pipe2(stop_pipe_, O_CLOEXEC))
    throw std::runtime_error(std::string("fake drupd: ") + std::strerror(errno));
  // Started last, because the thread uses the listening socket and the stop pipe at once.
  thread_ = std::thread([this] { serve(); });
}

FakeDrupd::~FakeDrupd() {
  const char byte = 0;
  // The byte is never read, so the pipe stays readable and every later wait of the thread also
  // sees the stop.
  [[maybe_unused]] const ssize_t written = ::write(stop_pipe_[1], &byte, 1);
  // The thread uses the descriptors and `stalled_` without a lock, so it must have ended before
  // they are closed.
  thread_.join();
  for (const auto& [fd, index] : stalled_)
    ::close(fd);
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void FakeDrupd::push(FakeReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

void FakeDrupd::set_fallback(FakeReply reply) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(reply);
}

void FakeDrupd::set_router(
    std::function<std::optional<FakeReply>(const std::string& request_line)> router) {
  // The router is later called with this mutex held, so it must not call push, requests or the
  // other members that lock it. The hooks run without the lock.
  std::lock_guard lock(mutex_);
  router_ = std::move(router);
}

void FakeDrupd::on_request(std::function<void(const std::string&, std::size_t)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void FakeDrupd::on_answered(std::function<void(std::size_t)> hook) {
  std::lock_guard lock(mutex_);
  answered_hook_ = std::move(hook);
}

void FakeDrupd::on_hung_up(std::function<void(std::size_t)> hook) {
  std::lock_guard lock(mutex_);
  hung_up_hook_ = std::move(hook);
}

std::vector<std::string> FakeDrupd::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeDrupd::serve() {
  for (;;) {
    // Rebuilt each round: entry 0 is the listener, 1 the stop pipe, and entry i from 2 on belongs
    // to `stalled_[i - 2]`.
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (const auto& [fd, index] : stalled_)
      fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[1].revents & POLLIN)
      return;
    // Comes before the accept, because answering may add to `stalled_` and the entries would no
    // longer match it.
    drop_hung_up(fds);
    if (!(fds[0].revents & POLLIN))
      continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    ++connections_;
    // Connections are answered one at a time; further clients wait in the listen queue, also
    // during a reply's delay.
    answer(fd);
  }
}

// Closes the stalled connections whose client has closed its end (bytes it
// sends meanwhile are dropped) and tells the hook.
void FakeDrupd::drop_hung_up(const std::vector<pollfd>& ready) {
  std::vector<std::size_t> hung_up;
  // Goes backwards so that erasing one entry leaves the positions still to visit unchanged. With
  // four entries it visits 3 and 2, thus `stalled_[1]` and `stalled_[0]`.
  for (std::size_t i = ready.size(); i-- > 2;) {
    if (ready[i].revents == 0)
      continue;
    char byte;
    const ssize_t n = ::recv(ready[i].fd, &byte, 1, MSG_DONTWAIT);
    // Zero means the client closed its end, and other errors such as a reset count as that too.
    // One byte is dropped per round; any left make the next poll return again.
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR)))
      continue;
    ::close(ready[i].fd);
    hung_up.push_back(stalled_[i - 2].second);
    stalled_.erase(stalled_.begin() + static_cast<std::ptrdiff_t>(i - 2));
  }
  std::function<void(std::size_t)> hook;
  {
    // Copied out so that the hook runs unlocked and may call members that take the mutex.
    std::lock_guard lock(mutex_);
    hook = hung_up_hook_;
  }
  if (hook)
    for (std::size_t index : hung_up)
      hook(index);
}

void FakeDrupd::answer(int fd) {
  // The request: its header block, then as many body bytes as it declares.
  std::string request;
  char buffer[4096];
  // Stands for "header block not complete yet"; the real total is known once the blank line
  // arrives.
  std::size_t wanted = std::string::npos;
  while (wanted == std::string::npos || request.size() < wanted) {
    if (!wait_readable(fd, stop_pipe_[0]))
      break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    request.append(buffer, static_cast<std::size_t>(n));
    if (wanted == std::string::npos) {
      // The head passed on keeps its last line break. With the blank line found at 100 and a
      // declared length of 20, the request is complete at 124 bytes.
      if (const std::size_t end = request.find("\r\n\r\n"); end != std::string::npos)
        wanted = end + 4 + request_body_length(std::string_view(request).substr(0, end + 2));
    }
  }

  FakeReply reply;
  std::function<void(const std::string&, std::size_t)> hook;
  std::function<void(std::size_t)> answered;
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    // The request's position in the list identifies it in all three hooks. A request cut short by
    // a stop, timeout or hang-up is recorded as well.
    index = requests_.size();
    requests_.push_back(request);
    hook = hook_;
    answered = answered_hook_;
    std::optional<FakeReply> routed;
    if (router_)
      routed = router_(request.substr(0, request.find("\r\n")));
    // A routed reply leaves the script untouched, a scripted one is used once, and the fallback is
    // copied so that it can serve again.
    if (routed) {
      reply = std::move(*routed);
    } else if (script_.empty()) {
      reply = fallback_;
    } else {
      reply = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (hook)
    hook(request, index);
  // Waiting on the stop pipe instead of sleeping lets the destructor cut the delay short; the
  // reply is then still sent.
  if (reply.delay.count() > 0)
    wait_readable(stop_pipe_[0], -1, static_cast<int>(reply.delay.count()));

  std::string_view rest = reply.bytes;
  while (!rest.empty()) {
    // The flag turns a write to a closed client into an error instead of a SIGPIPE that would end
    // the test process. A send may take only part, hence the loop.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0)
      break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // A stalled descriptor now belongs to `stalled_`, to be closed when its client hangs up or by
  // the destructor.
  if (reply.stall)
    stalled_.emplace_back(fd, index);
  else
    ::close(fd);
  if (answered)
    answered(index);
}

} // namespace vesk::test
