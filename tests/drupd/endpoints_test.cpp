// The drupd endpoints on a worker's thread: the exact request of each, what
// their answers become, the argument checks, the install mapping and the
// wait for an interface change.
#include "adapters/drupd_client.hpp"
#include "plans/drup_names.hpp"
#include "fake_drupd.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <functional>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test::FakeDrupd;
using test::FakeReply;

// The tests compare whole requests byte for byte, so header order, the spacing and the closing
// blank line are all part of the expectation. A change to the headers the client sends has to be
// mirrored here and in post_request.
std::string get_request(std::string_view path) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: drupd\r\nAccept: application/json\r\n"
                     "X-Allow-Interaction: true\r\nConnection: close\r\n\r\n",
                     path);
}

// Content-Length is taken from the body argument in bytes, so a test states the body alone and the
// header follows. The 44-byte install body, for example, gives "Content-Length: 44".
std::string post_request(std::string_view path, std::string_view body) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: drupd\r\nAccept: application/json\r\n"
                     "X-Allow-Interaction: true\r\nConnection: close\r\n"
                     "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                     path, body.size(), body);
}

// The fake drupd with short pauses between polls.
class DrupdEndpoints : public ::testing::Test {
protected:
  // A test that passes its own timeouts replaces the whole default argument, including the 10 ms
  // poll interval. It must set change_poll_interval again if it wants short pauses; fields left
  // out fall back to the defaults of DrupdTimeouts.
  DrupdTarget target(DrupdTimeouts timeouts = {.change_poll_interval = 10ms}) const {
    return DrupdTarget{drupd.socket_path(), timeouts};
  }

  // GoogleTest builds a new fixture for each test, so queued replies and the connection count
  // start afresh in each one. Within a test they carry over from one table row to the next.
  FakeDrupd drupd;
  CancellationToken token;
};

// Each row queues its replies, makes one client call and compares what the fake received since the
// previous row. The rows share one fake, so their order matters only through the running count in
// seen.
TEST_F(DrupdEndpoints, EachEndpointSendsItsOwnRequestOnAFreshConnection) {
  // The plug side is the fixed pair vesk and backend; only the slot side comes from the action
  // passed in. The comparison is on text, so the order of the keys counts too.
  const std::string connect_body =
      R"({"action":"connect","plugs":[{"drup":"vesk","plug":"backend"}],)"
      R"("slots":[{"drup":"vesk-whisper","slot":"provider"}]})";
  const std::string disconnect_body =
      R"({"action":"disconnect","plugs":[{"drup":"vesk","plug":"backend"}],)"
      R"("slots":[{"drup":"p","slot":"s-2"}]})";
  // A row needs as many replies as it expects requests, since each request uses up one. The call
  // reports only success or failure; the details of the answers are checked in the next test.
  struct Case {
    const char* name;
    std::vector<FakeReply> replies;
    std::function<bool(const DrupdTarget&, const CancellationToken&)> call;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"installed packages",
       {test::sync_reply("[]")},
       [](auto& t, auto& c) { return drupd::fetch_installed_packages(t, c).has_value(); },
       {get_request("/v2/drups")}},
      {"content connections",
       {test::sync_reply("{}")},
       [](auto& t, auto& c) { return drupd::fetch_content_connections(t, c).has_value(); },
       {get_request("/v2/connections?select=all&interface=content")}},
      {"changes in progress",
       {test::sync_reply("[]")},
       [](auto& t, auto& c) { return drupd::fetch_changes_in_progress(t, c).has_value(); },
       {get_request("/v2/changes?select=in-progress")}},
      {"user daemons",
       {test::sync_reply("{}")},
       [](auto& t, auto& c) { return drupd::fetch_user_daemons_enabled(t, c).has_value(); },
       {get_request("/v2/system-info")}},
      {"one change",
       {test::sync_reply(R"({"summary":"s"})")},
       [](auto& t, auto& c) { return drupd::fetch_change(t, "abc-1_Z", c).has_value(); },
       {get_request("/v2/changes/abc-1_Z")}},
      {"install",
       {test::async_reply("12")},
       [](auto& t, auto& c) {
         // An install returns as soon as drupd hands out change 12. Nothing polls that change,
         // which is why one reply and one request are enough here, unlike the connect row below.
         return drupd::post_package_install(t, "vesk-whisper", c).has_value();
       },
       {post_request("/v2/drups/vesk-whisper", R"({"action":"install","channel":"latest/edge"})")}},
      {"connect, followed to its end",
       {test::async_reply("7"), test::change_state_reply(false, "Doing"),
        test::change_state_reply(true, "Done")},
       [](auto& t, auto& c) {
         // The id "7" from the async answer becomes the path /v2/changes/7. The first poll says
         // not ready, so a second follows, and the ready answer ends the call: one POST and two
         // GETs.
         return drupd::post_interface_action(
                    t, {InterfaceAction::Connect, "vesk-whisper", "provider"}, c)
             .has_value();
       },
       {post_request("/v2/interfaces", connect_body), get_request("/v2/changes/7"),
        get_request("/v2/changes/7")}},
      {"disconnect answered at once",
       {test::sync_reply("null")},
       [](auto& t, auto& c) {
         // A sync answer to an interface action counts as finished, so there is no change to
         // follow and no poll. An install treats the same kind of answer as a protocol error.
         return drupd::post_interface_action(t, {InterfaceAction::Disconnect, "p", "s-2"}, c)
             .has_value();
       },
       {post_request("/v2/interfaces", disconnect_body)}},
  };
  // This pins the length of the install body, {"action":"install","channel":"latest/edge"}, which
  // is also the Content-Length expected in the install row.
  EXPECT_EQ(drupd::install_body.size(), 44u);
  // The fake's request list grows over the whole loop, and seen marks where the current row
  // begins. The first six rows send one request each, so the connect row starts at index 6 and
  // leaves seen at 9, and the disconnect row brings it to 10.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const FakeReply& reply : c.replies)
      drupd.push(reply);
    EXPECT_TRUE(c.call(target(), token));
    const std::vector<std::string> all = drupd.requests();
    const std::vector<std::string> mine(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    EXPECT_EQ(mine, c.requests);
    // The mark is taken from the real total and not from the expected count, so a row that sends
    // too many or too few requests does not shift the slice of the next one.
    seen = all.size();
    // One request per connection: the server reads one and closes.
    EXPECT_EQ(drupd.connections(), seen);
  }
}

// Each endpoint is wrapped so that success and failure both come out as one string, which lets a
// single table cover record contents, parse errors, wrong envelope types and refusals.
TEST_F(DrupdEndpoints, AnswersBecomeRecordsOrNamedFailures) {
  using Call = std::function<std::string(const DrupdTarget&, const CancellationToken&)>;
  // The test on outcome asks whether the call succeeded, not what it returned. A successful false
  // from the user-daemons endpoint therefore still goes to describe and is not mistaken for an
  // error.
  const auto text = [](const auto& outcome, auto&& describe) -> std::string {
    return outcome ? describe(*outcome) : outcome.error().message();
  };
  const Call packages = [&](auto& t, auto& c) {
    return text(drupd::fetch_installed_packages(t, c), [](auto& v) {
      std::string out;
      for (const InstalledDrup& d : v)
        out += d.name + "=" + d.version + ";";
      return out;
    });
  };
  const Call connections = [&](auto& t, auto& c) {
    return text(drupd::fetch_content_connections(t, c),
                [](auto& v) { return fmt::format("{} slots", v.slots.size()); });
  };
  // Finished changes are dropped from the list: the row with "a" and a "b" marked ready gives "1
  // changes". An entry without a ready flag counts as still in progress.
  const Call changes = [&](auto& t, auto& c) {
    return text(drupd::fetch_changes_in_progress(t, c),
                [](auto& v) { return fmt::format("{} changes", v.size()); });
  };
  // A missing result reads as disabled here, whereas a null result for the packages is a parse
  // error. Only an envelope of the wrong type, such as async, makes this call fail in the table.
  const Call daemons = [&](auto& t, auto& c) {
    return text(drupd::fetch_user_daemons_enabled(t, c),
                [](bool v) { return v ? std::string("enabled") : std::string("disabled"); });
  };
  // The id is fixed at "9" because the fake answers from its queue whatever path is asked for; the
  // path itself is checked in the request test.
  const Call change = [&](auto& t, auto& c) {
    return text(drupd::fetch_change(t, "9", c), [](auto& v) { return v.summary; });
  };
  // Parse failures name the thing being read, then give the reader's own message. For refusals the
  // class decides the wording: 500 is a rejection, 401 a denied authorization, and a dismissed
  // prompt becomes a plain cancellation that drops drupd's text "x".
  const struct Case {
    const char* name;
    Call call;
    FakeReply reply;
    std::string expected;
  } cases[] = {
      {"packages", packages, test::sync_reply(R"([{"name":"vesk","version":"1"}])"), "vesk=1;"},
      {"packages not a list", packages, test::sync_reply("{}"),
       "drupd protocol error: could not parse the drups: invalid type: map, expected a sequence"},
      {"packages without a result", packages, test::sync_reply("null"),
       "drupd protocol error: could not parse the drups: invalid type: null, expected a sequence"},
      {"packages answered async", packages, test::async_reply("3"),
       "drupd protocol error: unexpected async envelope for the drups"},
      {"packages refused", packages, test::error_reply(500, "internal", "disk full"),
       "drupd rejected request (HTTP 500): disk full"},
      {"packages needing a login", packages, test::error_reply(401, "login-required", "log in"),
       "drupd authorization denied (HTTP 401): log in"},
      {"connections", connections, test::sync_reply(R"({"slots":[{"drup":"p","slot":"s"}]})"),
       "1 slots"},
      {"connections malformed", connections, test::sync_reply(R"({"slots":[{"drup":"p"}]})"),
       "drupd protocol error: could not parse the content connections: missing field `slot`"},
      {"connections answered async", connections, test::async_reply("3"),
       "drupd protocol error: unexpected async envelope for the content connections"},
      {"changes", changes, test::sync_reply(R"([{"summary":"a"},{"summary":"b","ready":true}])"),
       "1 changes"},
      {"changes malformed", changes, test::sync_reply(R"([{"id":"1"}])"),
       "drupd protocol error: could not parse the changes list: missing field `summary`"},
      {"changes answered async", changes, test::async_reply("3"),
       "drupd protocol error: unexpected async envelope for the changes list"},
      {"daemons enabled", daemons,
       test::sync_reply(R"({"features":{"user-daemons":{"enabled":true}}})"), "enabled"},
      {"daemons without a result",
       daemons,
       {test::http_response(200, R"({"type":"sync"})")},
       "disabled"},
      {"daemons answered async", daemons, test::async_reply("3"),
       "drupd protocol error: unexpected async envelope for the system information"},
      {"change", change, test::sync_reply(R"({"id":"9","summary":"Install vesk"})"),
       "Install vesk"},
      {"change malformed", change, test::sync_reply(R"({"id":"9"})"),
       "drupd protocol error: could not parse the change: missing field `summary`"},
      {"change answered async", change, test::async_reply("3"),
       "drupd protocol error: unexpected async envelope for a change"},
      {"change not found", change, test::error_reply(404, "not-found", "no change 9"),
       "drupd rejected request (HTTP 404): no change 9"},
      {"change with the prompt dismissed", change, test::error_reply(403, "auth-cancelled", "x"),
       "drupd request cancelled"},
      {"not an envelope",
       change,
       {test::http_response(200, "<html>")},
       "drupd protocol error: invalid drupd envelope: parse error at line 1, column 1: syntax "
       "error "
       "while parsing value - invalid literal; last read: '<'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One reply is queued for each call, so a wrapper that sent a second request would leave the
    // queue out of step for the rows after it.
    drupd.push(c.reply);
    EXPECT_EQ(c.call(target(), token), c.expected);
  }
}

// An install has three outcomes: a change id to follow, success with nothing to do, or an error.
// The 400 answer of kind drup-already-installed is the one refusal in this table that turns into
// success.
TEST_F(DrupdEndpoints, InstallsMapAlreadyInstalledAndRefuseSynchronousAnswers) {
  // One character over the longest id accepted; the row with 128 characters shows the other side
  // of the limit.
  const std::string long_id(129, 'c');
  const struct Case {
    const char* name;
    FakeReply reply;
    std::string expected;
  } cases[] = {
      {"a change", test::async_reply("12"), "change 12"},
      {"a change of 128 characters", test::async_reply(std::string(128, 'c')),
       "change " + std::string(128, 'c')},
      {"already installed", test::error_reply(400, "drup-already-installed", "installed"),
       "no change"},
      {"answered synchronously", test::sync_reply("null"),
       "drupd protocol error: drupd answered an install synchronously"},
      {"a change id too long", test::async_reply(long_id),
       "drupd protocol error: drupd returned an invalid change id: \"" + long_id + "\""},
      {"a change id with a slash", test::async_reply("1/../2"),
       "drupd protocol error: drupd returned an invalid change id: \"1/../2\""},
      {"an empty change id", test::async_reply(""),
       "drupd protocol error: drupd returned an invalid change id: \"\""},
      {"another refusal", test::error_reply(404, "drup-not-found", "no such drup"),
       "drupd rejected request (HTTP 404): no such drup"},
      {"authorisation refused", test::error_reply(403, "", "not allowed"),
       "drupd authorization denied (HTTP 403): not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drupd.push(c.reply);
    auto outcome = drupd::post_package_install(target(), "vesk", token);
    // The result is an optional id inside an expected, so the failure test must come first:
    // reading the value of a failed expected is undefined. One dereference reaches the optional,
    // the second the id, and an empty optional means already installed.
    EXPECT_EQ(!outcome   ? outcome.error().message()
              : *outcome ? "change " + **outcome
                         : std::string("no change"),
              c.expected);
  }
}

// Bad names and ids must fail before the socket is opened, since they would otherwise end up in a
// request path or body. Drup and slot names are reported as transport errors, change ids as
// protocol errors.
TEST_F(DrupdEndpoints, ArgumentsAreCheckedBeforeAnyConnection) {
  const struct Case {
    const char* name;
    // The endpoints return different value types, so the install and change rows map their value
    // to void to share this signature. Errors pass through transform untouched, and they are all
    // this test looks at.
    std::function<vesk::expected<void, DrupdError>(const DrupdTarget&, const CancellationToken&)>
        call;
    std::string expected;
  } cases[] = {
      {"install, upper case",
       [](auto& t, auto& c) {
         return vesk::transform(drupd::post_package_install(t, "Vesk", c), [](auto) {});
       },
       "drupd transport error: invalid drup name: Vesk"},
      {"install, 41 characters",
       [](auto& t, auto& c) {
         // The limit is 40 characters, so 41 is the shortest name refused for its length alone.
         return vesk::transform(drupd::post_package_install(t, std::string(41, 'a'), c),
                                [](auto) {});
       },
       "drupd transport error: invalid drup name: " + std::string(41, 'a')},
      {"change id with a slash",
       [](auto& t, auto& c) {
         // The id becomes the last segment of /v2/changes/, so a slash in it would address a
         // different resource.
         return vesk::transform(drupd::fetch_change(t, "1/2", c), [](auto) {});
       },
       "drupd protocol error: refusing to read invalid change id: \"1/2\""},
      {"change id with a line break",
       [](auto& t, auto& c) {
         // A raw line break would end the request line early. The message shows it escaped as
         // \r\n, which keeps the error on one line.
         return vesk::transform(drupd::fetch_change(t, "1\r\n", c), [](auto) {});
       },
       "drupd protocol error: refusing to read invalid change id: \"1\\r\\n\""},
      {"provider package",
       [](auto& t, auto& c) {
         return drupd::post_interface_action(t, {InterfaceAction::Connect, "-p", "s"}, c);
       },
       "drupd transport error: invalid backend drup name: -p"},
      {"provider slot",
       [](auto& t, auto& c) {
         // A slot name may not begin with a digit although a drup name such as "0ad" may, so the
         // two checks cannot be merged.
         return drupd::post_interface_action(t, {InterfaceAction::Connect, "p", "2s"}, c);
       },
       "drupd transport error: invalid backend slot name: 2s"},
  };
  // With this fallback a call that slipped through its check would still be answered, and would
  // then show up as a wrong outcome or in the connection count at the end.
  drupd.set_fallback(test::sync_reply("null"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = c.call(target(), token);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), c.expected);
  }
  // Checked once after the loop, the count covers all the rows together.
  EXPECT_EQ(drupd.connections(), 0u);
}

TEST(DrupNames, PackageSlotAndChangeIdRules) {
  // The last name is exactly 40 characters long, the longest allowed; the refused list below ends
  // with the same name one character longer.
  for (const char* name :
       {"vesk", "0ad", "a", "vesk-whisper-2", "abcdefghijklmnopqrstuvwxyz0123456789abcd"})
    EXPECT_TRUE(is_valid_drup_name(name)) << name;
  // Hyphens may only stand singly between other characters: leading, trailing and doubled ones are
  // refused, as are capitals, spaces and dots.
  for (const char* name : {"", "-vesk", "vesk-", "ve--sk", "Vesk", "ve sk", "vesk.ctl",
                           "abcdefghijklmnopqrstuvwxyz0123456789abcde"})
    EXPECT_FALSE(is_valid_drup_name(name)) << name;
  // Sixty characters pass, so the 40-character limit of drup names does not hold for slots.
  for (const std::string& name :
       {std::string("provider"), std::string("backend-2"), std::string(60, 'z')})
    EXPECT_TRUE(is_valid_slot_name(name)) << name;
  for (const char* name : {"", "2backend", "-a", "a-", "a--b", "Provider", "a_b"})
    EXPECT_FALSE(is_valid_slot_name(name)) << name;
  // Change ids are looser than names: capitals and underscores pass, up to 128 characters.
  for (const std::string& id : {std::string("1"), std::string("Ab_-9"), std::string(128, 'x')})
    EXPECT_TRUE(is_valid_change_id(id)) << id;
  // The accented letter is more than one byte in UTF-8 and lies outside ASCII, so it is refused
  // even though it is a letter.
  for (const std::string& id : {std::string(""), std::string(129, 'x'), std::string("a/b"),
                                std::string("a b"), std::string("é")})
    EXPECT_FALSE(is_valid_change_id(id)) << id;
}

// The wait goes on only while polls say not ready. A ready change, an error answer, a malformed
// body or an unexpected envelope each end it at once, and the error then tells which one it was.
TEST_F(DrupdEndpoints, AnInterfaceChangeEndsWithTheFirstReadyOrFailedPoll) {
  const struct Case {
    const char* name;
    std::vector<FakeReply> polls;
    std::string expected;
  } cases[] = {
      {"done after two polls",
       {test::change_state_reply(false, "Doing"), test::change_state_reply(false, "Doing"),
        test::change_state_reply(true, "Done")},
       "done"},
      {"failed",
       {test::change_state_reply(false, "Doing"),
        test::change_state_reply(true, "Error", "cannot connect: no slot")},
       "drupd rejected request (HTTP 200): cannot connect: no slot"},
      {"an error answer ends the wait",
       {test::error_reply(404, "not-found", "no change 7")},
       "drupd rejected request (HTTP 404): no change 7"},
      {"a refused poll ends the wait",
       {{"HTTP/1.1 502 Bad Gateway\r\n\r\nbusy"}},
       "drupd rejected request (HTTP 502): drupd HTTP 502, body: busy"},
      {"an async answer",
       {test::async_reply("8")},
       "drupd protocol error: unexpected async envelope while polling change"},
      {"a body without its flag",
       {test::sync_reply(R"({"status":"Doing"})")},
       "drupd protocol error: could not parse change body: missing field `ready`"},
      {"the prompt dismissed",
       {test::error_reply(403, "auth-cancelled", "dismissed")},
       "drupd request cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = drupd.connections();
    // The first reply answers the POST and supplies the change id; the row's polls follow in the
    // queue in the order they are asked for.
    drupd.push(test::async_reply("7"));
    for (const FakeReply& poll : c.polls)
      drupd.push(poll);
    auto outcome = drupd::post_interface_action(
        target(), {InterfaceAction::Connect, "vesk-whisper", "provider"}, token);
    EXPECT_EQ(outcome ? std::string("done") : outcome.error().message(), c.expected);
    // HTTP 200 in a rejection means the poll itself went well but the change it reported had
    // failed. The kind "change-failed" lets callers tell this from a request that drupd refused.
    if (c.expected.starts_with("drupd rejected request (HTTP 200)")) {
      EXPECT_EQ(outcome.error().drupd_kind, "change-failed");
    }
    // No poll after the one that ended it, none retried.
    EXPECT_EQ(drupd.connections() - before, 1 + c.polls.size());
  }
}

TEST_F(DrupdEndpoints, AnInterfaceChangeWaitRunsOutCountingFromBeforeThePost) {
  // drupd takes 200 ms to accept the change, then never finishes it. The
  // wait's bound (300 ms here) starts once the POST is answered; the elapsed
  // time counts from before the POST.
  drupd.push({test::async_reply("7").bytes, 200ms});
  // The fallback repeats for as long as polls arrive, so the timeout alone can end this wait.
  drupd.set_fallback(test::change_state_reply(false, "Doing"));
  const auto before = steady_clock::now();
  auto outcome = drupd::post_interface_action(
      target({.change_poll_interval = 20ms, .change_wait_timeout = 300ms}),
      {InterfaceAction::Connect, "p", "s"}, token);
  const auto took = steady_clock::now() - before;
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, DrupdError::Kind::TimedOut);
  EXPECT_EQ(outcome.error().phase, DrupdPhase::ChangePolling);
  // 200 ms for the POST and 300 ms of waiting give at least 500 ms. Had the clock started after
  // the POST, the elapsed time could stop near 300 ms.
  EXPECT_GE(outcome.error().elapsed, 500ms);
  // The test's own measurement encloses the call, so the reported time cannot be longer than it.
  EXPECT_LE(outcome.error().elapsed, took);
  EXPECT_TRUE(outcome.error().message().starts_with("drupd change polling timed out after "));
  // At 20 ms between polls about fifteen would fit into 300 ms; asking for only the POST and two
  // polls leaves room for a slow machine.
  EXPECT_GE(drupd.connections(), 3u);
}

TEST_F(DrupdEndpoints, AStalledPollIsBoundByTheWaitDeadline) {
  // A poll that never answers ends by the wait's deadline, not by the much
  // longer per-request bound.
  drupd.push(test::async_reply("7"));
  // This reply is second in the queue, so the POST succeeds and the first poll is the request left
  // hanging.
  drupd.push({"", {}, true});
  auto outcome = drupd::post_interface_action(
      target({.request_timeout = 60s, .change_poll_interval = 10ms, .change_wait_timeout = 200ms}),
      {InterfaceAction::Connect, "p", "s"}, token);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, DrupdError::Kind::TimedOut);
  EXPECT_EQ(outcome.error().phase, DrupdPhase::ChangePolling);
  // Thirty seconds lies well above the 200 ms wait and well below the 60 s request bound, so the
  // check fails if the stalled poll is left to run to its own timeout.
  EXPECT_LT(outcome.error().elapsed, 30s);
}

TEST_F(DrupdEndpoints, CancellingDuringTheWaitEndsItBeforeTheNextPoll) {
  // The token is cancelled once the first poll has been answered "not
  // ready"; with 30 s between polls the wait must notice within its short
  // sleep slices and poll no more.
  drupd.push(test::async_reply("7"));
  drupd.set_fallback(test::change_state_reply(false, "Doing"));
  // Answers are counted from zero: index 0 is the POST and index 1 the first poll. The lambda
  // holds a copy of the token, and cancelling that copy must reach the one passed to the call, so
  // copies have to share their state.
  drupd.on_answered([token = token](std::size_t index) {
    if (index == 1)
      token.cancel();
  });
  const auto before = steady_clock::now();
  auto outcome = drupd::post_interface_action(target({.change_poll_interval = 30s}),
                                              {InterfaceAction::Connect, "p", "s"}, token);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), DrupdError::cancelled());
  // A wait that slept through the whole interval would take 30 s, so 10 s separates the two cases
  // without depending on exact timing.
  EXPECT_LT(steady_clock::now() - before, 10s);
  // The POST and a single poll; a third connection would mean a poll after the cancellation.
  EXPECT_EQ(drupd.connections(), 2u);
}

// Once posted, a change runs inside drupd whatever the client does, so a token cancelled
// beforehand has to stop the call before it connects.
TEST_F(DrupdEndpoints, ACancelledTokenStopsTheChangeBeforeItIsPosted) {
  token.cancel();
  auto outcome =
      drupd::post_interface_action(target(), {InterfaceAction::Connect, "p", "s"}, token);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), DrupdError::cancelled());
  EXPECT_EQ(drupd.connections(), 0u);
}

} // namespace
} // namespace vesk
