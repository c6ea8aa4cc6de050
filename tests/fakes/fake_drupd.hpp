// A scripted stand-in for drupd: a real HTTP server on a temporary Unix
// socket, served by its own thread, that records each request's bytes and
// answers each connection with scripted bytes.
#pragma once

#include "test_support.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>

namespace vesk::test {

// The answer to one connection.
struct FakeReply {
  std::string bytes; // written once the whole request has arrived
  // A slow drupd: the wait before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // After writing, the connection stays open until the client closes it or
  // the server stops.
  bool stall = false;
};

// "HTTP/1.1 {status} ..." with Content-Type, Content-Length and `body`.
std::string http_response(int status, std::string_view body);
// Envelopes as drupd writes them.
std::string sync_envelope(std::string_view result_json);
std::string async_envelope(std::string_view change);
std::string error_envelope(int status, std::string_view kind, std::string_view message);
// A 200 answer carrying a synchronous envelope.
FakeReply sync_reply(std::string_view result_json);
// A 202 answer carrying an asynchronous envelope.
FakeReply async_reply(std::string_view change);
// An answer carrying an error envelope with the HTTP status of the envelope.
FakeReply error_reply(int status, std::string_view kind, std::string_view message);
// No answer at all: the request is held open, as a drupd that waits for an
// authorization holds a POST, until the client hangs up (on_hung_up tells)
// or the server stops.
FakeReply held_open();
// One poll's answer: {"ready":..., "status":..., "err":...}.
FakeReply change_state_reply(bool ready, std::string_view status,
                             std::optional<std::string_view> err = std::nullopt);

class FakeDrupd {
public:
  FakeDrupd();
  ~FakeDrupd();
  FakeDrupd(const FakeDrupd&) = delete;
  FakeDrupd& operator=(const FakeDrupd&) = delete;

  const std::string& socket_path() const { return socket_path_; }

  // Queues the answer of the next connection not yet answered.
  void push(FakeReply reply);
  // The answer once the queue is empty (at first: close without answering).
  void set_fallback(FakeReply reply);
  // Answers by request line ("GET /v2/changes?select=in-progress"): a
  // router that gives an answer takes precedence over the queue. Runs on the
  // server thread.
  void set_router(std::function<std::optional<FakeReply>(const std::string& request_line)> router);
  // Runs on the server thread once a request has arrived, before it is
  // answered, with the request's bytes and its number (from 0).
  void on_request(std::function<void(const std::string& request, std::size_t index)> hook);
  // Runs on the server thread once request `index` has been answered and,
  // unless it stalls, its connection closed.
  void on_answered(std::function<void(std::size_t index)> hook);
  // Runs on the server thread when the client closes a stalled connection
  // (request `index`): the client has let go of it.
  void on_hung_up(std::function<void(std::size_t index)> hook);

  // The bytes of every request so far, one per connection.
  std::vector<std::string> requests() const;
  std::size_t connections() const { return connections_.load(); }

private:
  void serve();
  void answer(int fd);
  void drop_hung_up(const std::vector<pollfd>& ready);

  TempDir dir_;
  std::string socket_path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::deque<FakeReply> script_;
  FakeReply fallback_;
  std::function<void(const std::string&, std::size_t)> hook_;
  std::function<std::optional<FakeReply>(const std::string&)> router_;
  std::function<void(std::size_t)> answered_hook_;
  std::function<void(std::size_t)> hung_up_hook_;
  std::vector<std::string> requests_;
  // Stalled connections and their request numbers; the server thread's own.
  std::vector<std::pair<int, std::size_t>> stalled_;
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

} // namespace vesk::test
