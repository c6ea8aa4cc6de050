// DrupdClient behind its two ports: lazy tasks that run each request on a
// worker and answer on the main context, the checks made before any worker
// starts, worker failures, and requests that end with their task or token.
#include "adapters/drupd_client.hpp"
#include "fake_drupd.hpp"
#include "thread_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::block_on;
using test::FakeDrupd;
using test::Gate;
using test::iterate_until;

class DrupdClientPorts : public ::testing::Test {
protected:
  std::shared_ptr<DrupdClient> client(DrupdTimeouts timeouts = {.change_poll_interval = 10ms}) {
    return std::make_shared<DrupdClient>(drupd.socket_path(), timeouts);
  }

  test::PrivateContext context;
  FakeDrupd drupd;
  CancellationToken token;
};

TEST_F(DrupdClientPorts, EveryOperationAnswersOnTheMainThread) {
  auto shared = client();
  std::shared_ptr<DrupdPort> port = shared;
  std::shared_ptr<DrupdInventoryPort> inventory = shared;
  drupd.push(test::sync_reply(R"([{"name":"vesk","version":"1.0"}])"));
  drupd.push(test::sync_reply(R"({"slots":[{"drup":"p","slot":"provider"}]})"));
  drupd.push(test::sync_reply(R"([{"id":"4","summary":"Install p"}])"));
  drupd.push(test::sync_reply(R"({"features":{"user-daemons":{"enabled":true}}})"));
  drupd.push(test::async_reply("5"));
  drupd.push(test::sync_reply(R"({"id":"5","summary":"Install p","ready":true})"));
  drupd.push(test::async_reply("6"));
  drupd.push(test::change_state_reply(true, "Done"));

  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<bool> on_main;
  const auto here = [&] { on_main.push_back(std::this_thread::get_id() == main_thread); };

  auto packages =
      block_on([](auto inv, auto t,
                  auto mark) -> Task<vesk::expected<std::vector<InstalledDrup>, DrupdError>> {
        auto r = co_await inv->fetch_installed_packages(t);
        mark();
        co_return r;
      }(inventory, token, here));
  ASSERT_TRUE(packages && *packages);
  EXPECT_EQ(**packages, (std::vector<InstalledDrup>{{"vesk", "1.0"}}));

  auto connections = block_on(inventory->fetch_content_connections(token));
  ASSERT_TRUE(connections && *connections);
  ASSERT_EQ((*connections)->slots.size(), 1u);
  EXPECT_EQ((*connections)->slots[0].slot, "provider");

  auto changes = block_on(port->fetch_changes_in_progress(token));
  ASSERT_TRUE(changes && *changes);
  ASSERT_EQ((*changes)->size(), 1u);
  EXPECT_EQ((**changes)[0].id, "4");

  auto enabled = block_on(port->fetch_user_daemons_enabled(token));
  ASSERT_TRUE(enabled && *enabled);
  EXPECT_TRUE(**enabled);

  auto install =
      block_on([](auto p, auto t,
                  auto mark) -> Task<vesk::expected<std::optional<std::string>, DrupdError>> {
        auto r = co_await p->post_package_install("p", t);
        mark();
        co_return r;
      }(port, token, here));
  ASSERT_TRUE(install && *install);
  EXPECT_EQ(**install, std::optional<std::string>("5"));

  auto change = block_on(port->fetch_change("5", token));
  ASSERT_TRUE(change && *change);
  EXPECT_TRUE((*change)->ready);

  auto connected =
      block_on(port->post_interface_action({InterfaceAction::Connect, "p", "provider"}, token));
  ASSERT_TRUE(connected);
  EXPECT_TRUE(connected->has_value()) << connected->error().message();

  EXPECT_EQ(on_main, (std::vector<bool>{true, true}));
  EXPECT_EQ(drupd.connections(), 8u);
}

TEST_F(DrupdClientPorts, ARequestInFlightLeavesTheMainLoopRunning) {
  Gate gate;
  drupd.on_request([&gate](const std::string&, std::size_t) { gate.wait(); });
  drupd.push(test::sync_reply("[]"));
  auto port = client();
  TaskScope scope;
  std::optional<vesk::expected<std::vector<InstalledDrup>, DrupdError>> result;
  scope.spawn([](std::shared_ptr<DrupdClient> p, CancellationToken t, auto* out) -> Task<void> {
    out->emplace(co_await p->fetch_installed_packages(t));
  }(port, token, &result));

  // drupd holds the request; meanwhile a timer on the main context fires.
  bool ticked = false;
  TimerGuard tick(5ms, [&] { ticked = true; });
  EXPECT_TRUE(iterate_until([&] { return ticked && drupd.connections() == 1; }));
  EXPECT_FALSE(result);
  gate.open();
  ASSERT_TRUE(iterate_until([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
}

TEST_F(DrupdClientPorts, ACancelledPostDrupdNeverAnswersReleasesItsThreadAtOnce) {
  // drupd takes the request and never answers: the POST's own bound is
  // ten minutes. Shared: the server thread may outlive a failing test.
  auto arrived = std::make_shared<Gate>();
  auto hung_up = std::make_shared<Gate>();
  drupd.set_fallback(test::FakeReply{.bytes = "", .stall = true});
  drupd.on_request([arrived](const std::string&, std::size_t) { arrived->open(); });
  drupd.on_hung_up([hung_up](std::size_t) { hung_up->open(); });
  auto port = client();
  TaskScope scope;
  std::optional<vesk::expected<std::optional<std::string>, DrupdError>> result;
  scope.spawn([](std::shared_ptr<DrupdClient> p, CancellationToken t, auto* out) -> Task<void> {
    out->emplace(co_await p->post_package_install("vesk", t));
  }(port, token, &result));
  ASSERT_TRUE(iterate_until([&] { return arrived->is_open(); }));

  token.cancel();
  // The worker's last act is to close its connection. Woken by the token,
  // it lets go long before the gate's deadline; on its own it would hold on
  // for the POST's ten minutes.
  EXPECT_TRUE(hung_up->wait_for(20s)) << "the worker still holds its connection";
  ASSERT_TRUE(iterate_until([&] { return result.has_value(); }));
  EXPECT_TRUE(iterate_until([] { return detail::thread_jobs_unfinished() == 0; }))
      << "the worker's thread is still taken";
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "drupd request cancelled");
}

TEST_F(DrupdClientPorts, ATaskOutlivesTheClientThatMadeIt) {
  drupd.push(test::async_reply("5"));
  drupd.push(test::sync_reply(R"({"id":"5","summary":"Install p","ready":true})"));
  auto install = client()->post_package_install("p", token);
  auto change = client()->fetch_change("5", token);
  // Both clients are gone before their tasks first run.
  auto installed = block_on(std::move(install));
  ASSERT_TRUE(installed && *installed);
  EXPECT_EQ(**installed, std::optional<std::string>("5"));
  auto read = block_on(std::move(change));
  ASSERT_TRUE(read && *read);
  EXPECT_TRUE((*read)->ready);
}

TEST_F(DrupdClientPorts, NothingIsSentBeforeATaskIsAwaited) {
  drupd.set_fallback(test::sync_reply("[]"));
  auto port = client();
  const std::size_t jobs = detail::thread_jobs_started();
  auto pending = port->fetch_installed_packages(token);
  auto install = port->post_package_install("vesk", token);
  test::drain();
  EXPECT_EQ(detail::thread_jobs_started(), jobs) << "a request went to a worker";
  EXPECT_EQ(drupd.connections(), 0u);
  auto packages = block_on(std::move(pending));
  ASSERT_TRUE(packages);
  EXPECT_TRUE(*packages);
  EXPECT_EQ(drupd.connections(), 1u);
}

TEST_F(DrupdClientPorts, ArgumentChecksFailAtTheFirstAwaitWithoutContactingDrupd) {
  auto port = client();
  for (const std::string& name : {std::string(""), std::string(41, 'a'), std::string("vesk-")}) {
    SCOPED_TRACE(name);
    auto outcome = block_on(port->post_package_install(name, token));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(), "drupd transport error: invalid drup name: " + name);
  }
  auto change = block_on(port->fetch_change("1/2", token));
  ASSERT_TRUE(change);
  ASSERT_FALSE(*change);
  EXPECT_EQ(change->error().message(),
            "drupd protocol error: refusing to read invalid change id: \"1/2\"");
  EXPECT_EQ(drupd.connections(), 0u);
}

TEST_F(DrupdClientPorts, AnInstallDrupdReportsAsDoneHasNoChange) {
  drupd.push(test::error_reply(400, "drup-already-installed", "already installed"));
  drupd.push(test::sync_reply("null"));
  auto port = client();
  auto installed = block_on(port->post_package_install("vesk", token));
  ASSERT_TRUE(installed && *installed);
  EXPECT_EQ(**installed, std::nullopt);
  auto synchronous = block_on(port->post_package_install("vesk", token));
  ASSERT_TRUE(synchronous && !*synchronous);
  EXPECT_EQ(synchronous->error().message(),
            "drupd protocol error: drupd answered an install synchronously");
}

TEST_F(DrupdClientPorts, AWorkerThatThrowsBecomesAnErrorAndTheLoopGoesOn) {
  auto with_text = block_on(
      run_drupd_job(token, [](const CancellationToken&) -> vesk::expected<int, DrupdError> {
        throw std::runtime_error("index out of range");
      }));
  ASSERT_TRUE(with_text && !*with_text);
  EXPECT_EQ(with_text->error().message(),
            "drupd transport error: drupd worker panicked: index out of range");

  auto without_text = block_on(run_drupd_job(
      token, [](const CancellationToken&) -> vesk::expected<int, DrupdError> { throw 42; }));
  ASSERT_TRUE(without_text && !*without_text);
  EXPECT_EQ(without_text->error().message(), "drupd transport error: drupd worker panicked");

  drupd.push(test::sync_reply("[]"));
  auto after = block_on(client()->fetch_installed_packages(token));
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after);
}

// A request drupd holds open (as it holds a POST while it asks for an
// authorization) ends with its task or its token: the worker hangs up at
// once instead of at the request's time-out (600 s for a POST, 30 s for a
// GET), so no thread stays blocked for a request nobody awaits.
TEST_F(DrupdClientPorts, ARequestDrupdHoldsEndsWhenItsTaskGoesOrItsTokenIsCancelled) {
  struct Case {
    const char* name;
    std::vector<test::FakeReply> replies; // the last one is held open
    bool drop;                            // else the token is cancelled
  };
  const Case cases[] = {
      {"a dropped install", {test::held_open()}, true},
      {"a dropped interface change in its poll", {test::async_reply("7"), test::held_open()}, true},
      {"a cancelled install", {test::held_open()}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeDrupd server;
    for (const test::FakeReply& reply : c.replies)
      server.push(reply);
    const std::size_t held = c.replies.size() - 1;
    std::atomic<std::size_t> arrived{0};
    std::atomic<bool> hung_up{false};
    server.on_request([&](const std::string&, std::size_t) { ++arrived; });
    server.on_hung_up([&](std::size_t index) {
      if (index == held)
        hung_up = true;
    });
    // Every request bound is far beyond the wait below, so a hang-up seen
    // within it came from the task or the token.
    auto port = std::make_shared<DrupdClient>(
        server.socket_path(), DrupdTimeouts{.request_timeout = 600s, .change_poll_interval = 10ms});
    CancellationToken request_token;
    bool ended = false;
    auto scope = std::make_unique<TaskScope>();
    if (held == 0) {
      scope->spawn([](std::shared_ptr<DrupdClient> p, CancellationToken t, bool* e) -> Task<void> {
        auto result = co_await p->post_package_install("vesk-whisper", t);
        EXPECT_TRUE(!result && result.error() == DrupdError::cancelled());
        *e = true;
      }(port, request_token, &ended));
    } else {
      scope->spawn([](std::shared_ptr<DrupdClient> p, CancellationToken t, bool* e) -> Task<void> {
        InterfaceActionRequest request{InterfaceAction::Connect, "p", "s"};
        co_await p->post_interface_action(std::move(request), t);
        *e = true;
      }(port, request_token, &ended));
    }
    ASSERT_TRUE(iterate_until([&] { return arrived.load() == c.replies.size(); }));
    if (c.drop)
      scope.reset();
    else
      request_token.cancel();
    EXPECT_TRUE(iterate_until([&] { return hung_up.load(); }))
        << "the worker still holds the request";
    if (!c.drop)
      EXPECT_TRUE(iterate_until([&] { return ended; }));
    // The fence: once no worker is left and the context has run what was
    // ready, nothing remains that could ask drupd again; a last request of
    // the test's own then comes right after the held one, as the server
    // takes connections in the order they were made.
    EXPECT_TRUE(iterate_until([] { return detail::thread_jobs_unfinished() == 0; }));
    test::drain();
    EXPECT_FALSE(c.drop && ended);
    server.push(test::sync_reply("[]"));
    CancellationToken fence_token;
    auto fence = block_on(port->fetch_installed_packages(fence_token));
    ASSERT_TRUE(fence && *fence);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), c.replies.size() + 1) << "something was asked after it";
    EXPECT_TRUE(requests.back().starts_with("GET /v2/drups")) << requests.back();
  }
}

TEST_F(DrupdClientPorts, CancellingTheTokenEndsAnAwaitedChangeWait) {
  drupd.push(test::async_reply("7"));
  drupd.set_fallback(test::change_state_reply(false, "Doing"));
  std::atomic<bool> first_poll_answered{false};
  drupd.on_answered([&](std::size_t index) {
    if (index == 1)
      first_poll_answered = true;
  });
  auto port = client({.change_poll_interval = 30s});
  TaskScope scope;
  std::optional<vesk::expected<void, DrupdError>> result;
  scope.spawn([](std::shared_ptr<DrupdClient> p, CancellationToken t, auto* out) -> Task<void> {
    InterfaceActionRequest request{InterfaceAction::Connect, "p", "s"};
    out->emplace(co_await p->post_interface_action(std::move(request), t));
  }(port, token, &result));
  ASSERT_TRUE(iterate_until([&] { return first_poll_answered.load(); }));
  token.cancel();
  ASSERT_TRUE(iterate_until([&] { return result.has_value(); }, 10s));
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), DrupdError::cancelled());
  EXPECT_EQ(drupd.connections(), 2u);
}

} // namespace
} // namespace vesk
