// One drupd exchange over a real Unix socket: the request bytes, every
// response framing and its faults, the size limits, time-outs and
// connection failures, and the error texts.
#include "adapters/drupd_client.hpp"
#include "adapters/drupd_http.hpp"
#include "fake_drupd.hpp"
#include "platform-core/text.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test::FakeDrupd;
using test::FakeReply;

// One GET (or POST with `body`) of "/v2/test" bounded by `timeout`.
vesk::expected<std::string, DrupdError>
round_trip(const std::string& socket_path, std::chrono::milliseconds timeout = 5s,
           CancellationToken token = {}, std::optional<std::string_view> body = std::nullopt) {
  // The clock is read once, so the deadline lies exactly `timeout` after the start that a
  // time-out's elapsed time is counted from.
  const auto start = steady_clock::now();
  // The presence of `body` picks the method: nullopt sends a GET, while a text, even an empty one,
  // sends a POST. `body` is only a view, which is enough here because the exchange has ended by
  // the time this returns.
  return drupd::send_drupd_request(socket_path,
                                   drupd::Request{.method = body ? "POST" : "GET",
                                                  .path = "/v2/test",
                                                  .body = body,
                                                  .timeout = timeout,
                                                  .start = start,
                                                  .deadline = start + timeout},
                                   token);
}

// Turns either outcome into one line, so a table row can state a success or a failure as a single
// string. The leading word keeps a body that happens to read like an error message apart from a
// real error.
std::string outcome_text(const vesk::expected<std::string, DrupdError>& outcome) {
  return outcome ? "body " + quote_literal(*outcome) : "error " + outcome.error().message();
}

// The requests are compared byte for byte, so the order of the headers counts as well as their
// values. Content-Type and Content-Length appear only with a body; the length is 2 for the two
// bytes of "{}".
TEST(DrupdTransport, WritesTheFixedHeadersAndTheBodyOnOneConnection) {
  FakeDrupd drupd;
  drupd.set_fallback(test::sync_reply("null"));
  ASSERT_TRUE(round_trip(drupd.socket_path()));
  ASSERT_TRUE(round_trip(drupd.socket_path(), 5s, {}, "{}"));
  // Read after both exchanges have ended. The size is asserted before the indexing below, since a
  // missing request would otherwise be read out of bounds.
  const std::vector<std::string> requests = drupd.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "GET /v2/test HTTP/1.1\r\nHost: drupd\r\nAccept: application/json\r\n"
                         "X-Allow-Interaction: true\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(requests[1], "POST /v2/test HTTP/1.1\r\nHost: drupd\r\nAccept: application/json\r\n"
                         "X-Allow-Interaction: true\r\nConnection: close\r\n"
                         "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  // One connection for each request: "Connection: close" rules out reuse, so the second exchange
  // has to connect again.
  EXPECT_EQ(drupd.connections(), 2u);
}

// One scripted reply and the line outcome_text must give for it. The reply is sent as raw bytes,
// so malformed status lines, headers and chunks reach the parser unchanged.
struct FramingCase {
  const char* name;
  std::string reply;
  std::string expected; // "body ..." or "error ..."
};

// These three helpers build the expected side in the form outcome_text gives the actual side. This
// one has to quote as outcome_text does, or equal bodies would compare as different.
std::string body(std::string_view text) {
  return "body " + quote_literal(text);
}
std::string error(std::string_view text) {
  return "error " + std::string(text);
}
// Adds the prefix that a protocol error's message() carries, so a row names only the fault:
// protocol("empty Transfer-Encoding") becomes "error drupd protocol error: empty
// Transfer-Encoding".
std::string protocol(std::string_view text) {
  return "error drupd protocol error: " + std::string(text);
}

// 26 bytes is 1a in hexadecimal, the size announced by the chunk with an extension below. Changing
// the length of this text means changing that chunk line too.
const std::string twenty_six = "abcdefghijklmnopqrstuvwxyz";

// Several rows sit right at a boundary. 65536 is the first value past 16 bits;
// 18446744073709551616 and hexadecimal 10000000000000000 are both 2^64, the first past 64 bits.
// The 20-digit chunk length 00000000000000000002 is still accepted, because its value is 2: the
// value is bounded, not the number of digits.
std::vector<FramingCase> framing_cases() {
  // UTF-8 faults give an offset within the part being decoded. For the header block it counts from
  // the status line: "HTTP/1.1 200 OK" and its CR LF take 17 bytes and "X-A: " takes 5, so the bad
  // byte has index 22. For a chunk line or a body it starts again at 0. A sequence cut off by the
  // end of its part is "incomplete", a byte that can't start one is "invalid". An error status
  // returns its body only when that is an error envelope; otherwise the exchange itself fails as
  // rejected.
  return {
      // Content-Length bodies.
      {"length, surplus dropped", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world",
       body("hello")},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", body("ok")},
      {"bare HTTP/1. version", "HTTP/1. 200\r\nContent-Length: 2\r\n\r\nok", body("ok")},
      {"status with plus", "HTTP/1.1 +200 OK\r\nContent-Length: 2\r\n\r\nok", body("ok")},
      {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello",
       body("hello")},
      {"two equal length fields",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok", body("ok")},
      {"names ignore case, values are trimmed",
       "HTTP/1.1 200 OK\r\ncONTENT-lENGTH: \t 3 \r\nno colon here\r\nX-Other: 7\r\n\r\nabcdef",
       body("abc")},
      // Chunked bodies.
      {"chunked with an extension",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1a;name=value\r\n" +
           twenty_six + "\r\n0\r\n\r\nignored",
       body("hello" + twenty_six)},
      {"CHUNKED, repeated, empty pieces skipped",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\nTransfer-Encoding: chunked ,\r\n\r\n"
       "2 \r\nok\r\n0\r\n\r\n",
       body("ok")},
      {"leading zeros do not count",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n00000000000000000002\r\nok\r\n0\r\n\r\n",
       body("ok")},
      // Close-delimited bodies.
      {"read to the end", "HTTP/1.1 200 OK\r\nX-A: b\r\n\r\nuntil the end", body("until the end")},
      {"204 without framing", "HTTP/1.1 204 No Content\r\n\r\n", body("")},
      // Error statuses.
      {"error envelope under 404",
       "HTTP/1.1 404 Not Found\r\n\r\n" +
           test::error_envelope(404, "drup-not-found", "no such drup"),
       body(test::error_envelope(404, "drup-not-found", "no such drup"))},
      {"plain 404", "HTTP/1.1 404 Not Found\r\n\r\nnot found",
       error("drupd rejected request (HTTP 404): drupd HTTP 404, body: not found")},
      {"sync envelope under 500", "HTTP/1.1 500 Oops\r\n\r\n" + test::sync_envelope("1"),
       error("drupd rejected request (HTTP 500): drupd HTTP 500, body: " +
             test::sync_envelope("1"))},
      // Status line faults.
      {"HTTP/2", "HTTP/2 200 OK\r\n\r\n", protocol("unsupported HTTP version: HTTP/2")},
      {"empty status line", "\r\n\r\n", protocol("unsupported HTTP version: ")},
      {"no code", "HTTP/1.1\r\n\r\n", protocol("invalid HTTP status code: \"\"")},
      {"code 2x0", "HTTP/1.1 2x0 OK\r\n\r\n", protocol("invalid HTTP status code: \"2x0\"")},
      {"code over 16 bits", "HTTP/1.1 65536 OK\r\n\r\n",
       protocol("invalid HTTP status code: \"65536\"")},
      {"negative code", "HTTP/1.1 -1 OK\r\n\r\n", protocol("invalid HTTP status code: \"-1\"")},
      {"lone plus", "HTTP/1.1 + OK\r\n\r\n", protocol("invalid HTTP status code: \"+\"")},
      {"header bytes not UTF-8", "HTTP/1.1 200 OK\r\nX-A: \xff\r\n\r\n",
       protocol("invalid header bytes: invalid utf-8 sequence of 1 bytes from index 22")},
      // Content-Length faults.
      {"conflicting values", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello",
       protocol("conflicting Content-Length values: \"5, 6\"")},
      {"conflicting fields", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       protocol("conflicting Content-Length headers: 5 vs 6")},
      {"not a number", "HTTP/1.1 200 OK\r\nContent-Length: 5a\r\n\r\n",
       protocol("invalid Content-Length: \"5a\"")},
      {"no piece", "HTTP/1.1 200 OK\r\nContent-Length: , ,\r\n\r\n",
       protocol("invalid Content-Length: \", ,\"")},
      {"empty value", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n",
       protocol("invalid Content-Length: \"\"")},
      {"over 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
       protocol("invalid Content-Length: \"18446744073709551616\"")},
      // Transfer-Encoding faults.
      {"gzip, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       protocol("unsupported Transfer-Encoding: \"gzip, chunked\"")},
      {"empty encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: ,\r\n\r\n",
       protocol("empty Transfer-Encoding")},
      {"both framings",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
       protocol("response declared both Transfer-Encoding and Content-Length")},
      // Chunk faults.
      {"chunk length not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       protocol("invalid chunk length \"zz\"")},
      {"chunk length empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n",
       protocol("invalid chunk length \"\"")},
      {"chunk length with plus", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\n",
       protocol("invalid chunk length \"+5\"")},
      {"chunk length over 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       protocol(
           "invalid chunk length \"10000000000000000\": number too large to fit in target type")},
      {"chunk header not UTF-8",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;\xe2\x82\r\n",
       protocol("invalid chunk header: incomplete utf-8 byte sequence from index 2")},
      {"chunk without its CR LF",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n",
       protocol("chunk not terminated by CRLF")},
      {"trailer field", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n\r\n",
       protocol("chunk not terminated by CRLF")},
      // Connections that end early.
      {"closed before the headers end", "HTTP/1.1 200 OK\r\nContent-Len",
       protocol("drupd closed the connection before completing headers")},
      {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       protocol("drupd closed the connection before Content-Length was satisfied")},
      {"closed mid-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       protocol("drupd closed the connection during chunked transfer")},
      {"closed without answering", "",
       protocol("drupd closed the connection before completing headers")},
      // Bodies that are not UTF-8.
      {"body not UTF-8", "HTTP/1.1 200 OK\r\n\r\nab\xc3",
       protocol("body was not valid UTF-8: incomplete utf-8 byte sequence from index 2")},
      {"error body not UTF-8", "HTTP/1.1 500 Oops\r\n\r\n\xff",
       protocol("body was not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0")},
  };
}

// Replies are matched to cases by order alone: the n-th connection gets the n-th reply pushed.
// Both loops must therefore walk the same list, and each case must connect exactly once, or the
// later cases would be judged against another case's reply.
TEST(DrupdTransport, ReadsEachFramingAndNamesEachFault) {
  FakeDrupd drupd;
  const std::vector<FramingCase> cases = framing_cases();
  for (const FramingCase& c : cases)
    drupd.push({c.reply});
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(round_trip(drupd.socket_path())), c.expected);
  }
}

// The excerpt holds at most 512 bytes of the body, plus an ellipsis when something was cut. The
// cut may fall short of 512 so that it never leaves part of a UTF-8 character behind, which would
// make the error text itself invalid.
TEST(DrupdTransport, ALongErrorBodyIsCutAtACharacterBoundary) {
  struct Case {
    const char* name;
    std::string body;
    std::string excerpt;
  };
  // 511 bytes leave room for one more, so the two-byte "é" that follows straddles the limit. The
  // excerpt then ends after 511 bytes, not 512.
  const std::string a511(511, 'a');
  const Case cases[] = {
      {"512 bytes whole", std::string(512, 'a'), std::string(512, 'a')},
      {"600 bytes", std::string(600, 'b'), std::string(512, 'b') + "…"},
      // "é" takes bytes 511 and 512: the cut moves back before it.
      {"inside a character", a511 + "é" + std::string(87, 'c'), a511 + "…"},
      // "€" takes bytes 510 to 512.
      {"inside a three-byte character", std::string(510, 'd') + "€" + std::string(88, 'e'),
       std::string(510, 'd') + "…"},
  };
  FakeDrupd drupd;
  for (const Case& c : cases)
    drupd.push({"HTTP/1.1 502 Bad Gateway\r\n\r\n" + c.body});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function is checked by itself first, then through a whole exchange, so a failure shows
    // whether the cutting or its use in the error is at fault.
    EXPECT_EQ(body_excerpt(c.body), c.excerpt);
    auto outcome = round_trip(drupd.socket_path());
    ASSERT_FALSE(outcome);
    // The code is nullopt because these bodies are plain text and not an error envelope, so there
    // is no drupd error kind to take from them.
    EXPECT_EQ(outcome.error(),
              DrupdError::rejected(502, std::nullopt, "drupd HTTP 502, body: " + c.excerpt));
  }
}

// Frames `data` as one chunk, with its size in hexadecimal: chunk("x") gives "1", CR LF, "x", CR
// LF. Empty data would give a chunk of size 0, which ends the body, so the data must not be empty.
std::string chunk(std::string_view data) {
  return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
}

// The limit is tried under each of the three framings, since each finds the end of the body in its
// own way. For chunks it counts the decoded data: two halves make exactly the limit and pass,
// although the chunk lines push the bytes on the wire beyond it. The last case has no CR LF at
// all, so the reader must give up on a chunk line instead of buffering it without end.
TEST(DrupdTransport, BodiesUpToOneMebibyteAreReadAndOneByteMoreIsRefused) {
  const std::string half(drupd_body_limit / 2, 'h');
  // The longest accepted body. The cases over the limit add a single byte to it, so an off-by-one
  // in either direction fails a row.
  const std::string full(drupd_body_limit, 'f');
  struct Case {
    const char* name;
    std::string reply;
    bool accepted;
  };
  const Case cases[] = {
      {"length at the limit",
       fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", full.size(), full), true},
      {"length over the limit",
       fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}x", full.size() + 1, full),
       false},
      {"to the end at the limit", "HTTP/1.1 200 OK\r\n\r\n" + full, true},
      {"to the end over the limit", "HTTP/1.1 200 OK\r\n\r\n" + full + "x", false},
      {"chunks at the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(half) + chunk(half) +
           "0\r\n\r\n",
       true},
      {"chunks over the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(half) + chunk(half) +
           chunk("x") + "0\r\n\r\n",
       false},
      {"a chunk line that never ends",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + full + "xy", false},
  };
  FakeDrupd drupd;
  for (const Case& c : cases)
    drupd.push({c.reply});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = round_trip(drupd.socket_path());
    // A success is checked by its length only, so a failure doesn't print a mebibyte of text.
    if (c.accepted) {
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_EQ(outcome->size(), drupd_body_limit);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message(), "drupd response exceeded size limit");
    }
  }
}

// Both framings that announce a size are covered: a Content-Length, and a first chunk line that is
// too large by itself.
TEST(DrupdTransport, ADeclaredSizeOverTheLimitIsRefusedWithoutWaitingForTheBody) {
  FakeDrupd drupd;
  // The server sends the headers only and holds the connection: the refusal
  // must come from the declaration, long before the time-out.
  drupd.push({fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", drupd_body_limit + 1),
              {},
              true});
  // The chunk line is in hexadecimal: one byte over a mebibyte is 1048577, written 100001.
  drupd.push({fmt::format("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n",
                          drupd_body_limit + 1),
              {},
              true});
  for (int i = 0; i < 2; ++i) {
    // The kind tells the two outcomes apart: a reader that waited for the announced body would end
    // after these 60 s with TimedOut instead of SizeLimit.
    auto outcome = round_trip(drupd.socket_path(), 60s);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, DrupdError::Kind::SizeLimit);
  }
}

// The limit counts the block together with its terminator: 32764 bytes of headers and the 4 bytes
// of CR LF CR LF make 32768, which must be accepted however the socket splits them.
TEST(DrupdTransport, HeaderBlocksEndWithinTheirLimit) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  // A header line that makes the block exactly `size` bytes long.
  const auto block_of = [&](std::size_t size) {
    // The 7 is the length of "X-Pad: ". For a block of 32764 bytes the status line takes 17, which
    // leaves 32740 bytes of padding. `size` must be at least 24, as the subtraction is unsigned
    // and would wrap round.
    return status + "X-Pad: " + std::string(size - status.size() - 7, 'p');
  };
  FakeDrupd drupd;
  // The terminator ends at byte 32768: found whatever the reads deliver.
  drupd.push({block_of(drupd_header_limit - 4) + "\r\n\r\nfits"});
  // No terminator in more than the limit plus one read.
  drupd.push({block_of(drupd_header_limit + drupd_read_size + 100) + "\r\n\r\nlate"});
  // The same order as the pushes above: the block that fits, then the one that is too long. The
  // second stays refused even if a read begins just under the limit, because its terminator lies
  // more than one further read away.
  EXPECT_EQ(outcome_text(round_trip(drupd.socket_path())), body("fits"));
  EXPECT_EQ(outcome_text(round_trip(drupd.socket_path())),
            protocol("drupd response headers exceeded 32768 bytes without a CRLF CRLF terminator"));
}

// Delivers exactly the scripted pieces, one per read.
class ScriptedStream final : public ResponseStream {
public:
  // Replaces the socket, whose reads may join or split what was written, so a test can fix where
  // each read ends. The deadline and cancellation hooks report nothing, which leaves the bytes
  // alone to decide the result.
  explicit ScriptedStream(std::deque<std::string> pieces) : pieces_(std::move(pieces)) {}
  vesk::expected<void, DrupdError> check_deadline() override { return {}; }
  vesk::expected<std::size_t, DrupdError> read(std::span<char> buffer) override {
    // Zero bytes means the end of the stream, as with a socket the peer has closed. An empty piece
    // would look the same, so the pieces must not be empty.
    if (pieces_.empty())
      return 0;
    std::string& piece = pieces_.front();
    // A piece longer than the buffer is spread over several reads: only what fits is handed out
    // and the rest stays at the front for the next call. A read never joins two pieces, which is
    // what keeps the split points exact.
    const std::size_t n = std::min(piece.size(), buffer.size());
    std::copy_n(piece.begin(), n, buffer.begin());
    piece.erase(0, n);
    if (piece.empty())
      pieces_.pop_front();
    ++reads;
    return n;
  }
  bool is_cancelled() override { return false; }
  int reads = 0;

private:
  std::deque<std::string> pieces_;
};

// Since the check comes before a read, a block slightly over the limit can pass or fail depending
// on how the bytes arrive. With 32767 bytes held, one more read is allowed and may bring the
// terminator; with 32768 held and no terminator, the reader stops.
TEST(DrupdResponseReader, TheHeaderLimitIsCheckedBeforeEachRead) {
  const std::string status = "HTTP/1.1 200 OK\r\nX-Pad: ";
  // Here `status` already includes "X-Pad: " and is 24 bytes long, so pad(total) is exactly
  // `total` bytes and `total` must not be less than 24.
  const auto pad = [&](std::size_t total) {
    return status + std::string(total - status.size(), 'p');
  };
  struct Case {
    const char* name;
    std::deque<std::string> pieces;
    bool accepted;
  };
  // The terminator ends at byte 32769, one past the block that always fits.
  const std::string over = pad(drupd_header_limit - 3) + "\r\n\r\n";
  // The terminator ends 8000 bytes after byte 32767.
  const std::string late = pad(drupd_header_limit - 1 + 8000) + "\r\n\r\nok";
  // In the second case the first piece ends at byte 32767. The other piece is 8000 bytes of
  // padding, the 4 of the terminator and "ok", 8006 in all, which fits in one 8192-byte read. In
  // the third case the first read ends inside the terminator, so a search of the new bytes alone
  // would miss it.
  Case cases[] = {
      // Four full reads hold 32768 bytes without the terminator: refused.
      {"one byte over, full reads", {over}, false},
      // 32767 bytes, then one read that brings the terminator.
      {"found by the read after 32767 bytes",
       {late.substr(0, drupd_header_limit - 1), late.substr(drupd_header_limit - 1)},
       true},
      // A terminator split across two reads.
      {"terminator split across reads", {"HTTP/1.1 200 OK\r\n\r", "\nok"}, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream stream(c.pieces);
    auto outcome = read_drupd_response(stream);
    EXPECT_EQ(outcome.has_value(), c.accepted) << outcome_text(outcome);
    if (!c.accepted) {
      EXPECT_EQ(outcome.error().message(),
                "drupd protocol error: drupd response headers exceeded 32768 bytes without a "
                "CRLF CRLF terminator");
    }
  }
}

// The result is compared in full, so a chunk lost or doubled where two reads meet fails as well as
// a slow reader.
TEST(DrupdResponseReader, ManySmallChunksAreReadInOnePass) {
  // 100 000 one-byte chunks: a reader that copied the rest after each chunk
  // would take minutes here.
  std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk takes 6 bytes on the wire for 1 byte of data, so the reply is about 600 000 bytes
  // and chunks often straddle two reads.
  for (int i = 0; i < 100000; ++i)
    reply += "1\r\nq\r\n";
  reply += "0\r\n\r\n";
  ScriptedStream stream({reply});
  auto outcome = read_drupd_response(stream);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, std::string(100000, 'q'));
}

// The server goes silent at five different stages, one for each place where the reader waits for
// more. The close-delimited case matters most: the bytes so far would be a valid body, but without
// the close the end is unknown, so it has to time out and not succeed.
TEST(DrupdTransport, AServerThatStallsTimesOutWithTheTimeSinceTheStart) {
  struct Case {
    const char* name;
    FakeReply reply;
  };
  const Case cases[] = {
      {"no answer", {"", {}, true}},
      {"stalls mid-header", {"HTTP/1.1 200 OK\r\nContent-", {}, true}},
      {"stalls mid-body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", {}, true}},
      {"stalls mid-chunk",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", {}, true}},
      {"stalls a close-delimited body", {"HTTP/1.1 200 OK\r\n\r\nab", {}, true}},
  };
  FakeDrupd drupd;
  for (const Case& c : cases)
    drupd.push(c.reply);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before round_trip reads its own start, so the time measured here is an upper bound for
    // the elapsed time in the error. The lower bound is the time-out itself.
    const auto before = steady_clock::now();
    auto outcome = round_trip(drupd.socket_path(), 150ms);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, DrupdError::Kind::TimedOut);
    EXPECT_EQ(outcome.error().phase, DrupdPhase::Request);
    EXPECT_GE(outcome.error().elapsed, 150ms);
    EXPECT_LE(outcome.error().elapsed, steady_clock::now() - before);
    EXPECT_TRUE(outcome.error().message().starts_with("drupd request timed out after "))
        << outcome.error().message();
  }
}

// One server serves both checks, so the connection count at the end covers the cancelled token and
// the passed deadline together. The fallback reply would let a request that did go out succeed,
// and so be noticed.
TEST(DrupdTransport, ChecksBeforeConnectingTouchNoSocket) {
  FakeDrupd drupd;
  drupd.set_fallback(test::sync_reply("null"));
  const auto now = steady_clock::now();

  CancellationToken cancelled;
  cancelled.cancel();
  auto outcome = round_trip(drupd.socket_path(), 5s, cancelled);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), DrupdError::cancelled());

  // A deadline already passed: TimedOut in the caller's phase, counted from
  // the caller's start five seconds ago.
  outcome = drupd::send_drupd_request(drupd.socket_path(),
                                      drupd::Request{.method = "GET",
                                                     .path = "/v2/test",
                                                     .phase = DrupdPhase::ChangePolling,
                                                     .timeout = 30s,
                                                     .start = now - 5s,
                                                     .deadline = now - 1s},
                                      {});
  ASSERT_FALSE(outcome);
  // The elapsed time is a little over 5 s, and a value that is not a whole number of seconds is
  // shown with one decimal, hence "5.0 s" and not "5 s". The rounding leaves about 50 ms between
  // taking `now` and the check. The 30 s time-out doesn't enter the text.
  EXPECT_EQ(outcome.error().message(), "drupd change polling timed out after 5.0 s");
  EXPECT_EQ(drupd.connections(), 0u);
}

// The lambda holds its own copy of the token, and cancelling that copy must reach the one given to
// round_trip. A complete, valid reply still follows, so an exchange that ignored the token would
// succeed.
TEST(DrupdTransport, CancellationIsSeenAfterAReadOfTheHeaderBlock) {
  FakeDrupd drupd;
  CancellationToken token;
  // The token is cancelled once the request has arrived, before the answer.
  drupd.on_request([token](const std::string&, std::size_t) { token.cancel(); });
  drupd.push(test::sync_reply("null"));
  auto outcome = round_trip(drupd.socket_path(), 5s, token);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "drupd request cancelled");
}

// A socket path with a listener that never accepts and a full backlog.
class FullBacklog {
public:
  // Fills the accept queue until the system refuses a connection. `path` must fit in sun_path with
  // its terminating NUL, so it must be shorter than 108 bytes. The checks are EXPECT because
  // gtest's ASSERT macros can't be used in a constructor.
  explicit FullBacklog(const std::string& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    for (int i = 0; i < 64; ++i) {
      // Non-blocking, because a blocking connect to a full backlog would wait here for an accept
      // that never comes.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // EAGAIN is how a non-blocking connect on a Unix socket reports a full backlog; another
        // error would mean the setup failed for a different reason. errno is read before the
        // close, which could overwrite it.
        EXPECT_EQ(errno, EAGAIN);
        ::close(fd);
        return;
      }
      // The connections that were queued stay open as long as the object lives, so it has to
      // outlive the exchange under test.
      queued_.push_back(fd);
    }
    ADD_FAILURE() << "the backlog never filled";
  }
  ~FullBacklog() {
    for (int fd : queued_)
      ::close(fd);
    ::close(listener_);
  }

private:
  int listener_ = -1;
  std::vector<int> queued_;
};

// The texts combine the path, the system's message and the error number, here Linux's 2 for ENOENT
// and 111 for ECONNREFUSED.
TEST(DrupdTransport, ConnectionFailuresCarryTheSystemsText) {
  test::TempDir dir;
  const std::string missing = (dir / "missing.socket").string();
  auto outcome = round_trip(missing);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "drupd transport error: connect " + missing +
                                           ": No such file or directory (os error 2)");

  // A socket file nobody listens on.
  const std::string refused = (dir / "refused.socket").string();
  {
    // bind creates the socket file and closing the descriptor doesn't remove it. The path
    // therefore exists with no listener behind it, which gives "Connection refused" and not "No
    // such file".
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, refused.c_str(), refused.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  outcome = round_trip(refused);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "drupd transport error: connect " + refused + ": Connection refused (os error 111)");

  // 201 bytes can't fit in the 108 of sun_path, one of which is needed for the NUL. No such file
  // exists either, so the expected text also shows that the length is checked before the system is
  // asked.
  const std::string too_long = "/" + std::string(200, 'x');
  outcome = round_trip(too_long);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "drupd transport error: connect " + too_long + ": path must be shorter than 108 bytes");
}

// A plain blocking connect would wait here for good, so the deadline has to cover connecting as
// well as reading. The upper bound of 10 s is loose to allow for a busy machine.
TEST(DrupdTransport, AConnectToAFullBacklogEndsAtTheDeadline) {
  test::TempDir dir;
  const std::string path = (dir / "busy.socket").string();
  FullBacklog busy(path);
  auto outcome = round_trip(path, 200ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, DrupdError::Kind::TimedOut);
  EXPECT_GE(outcome.error().elapsed, 200ms);
  EXPECT_LT(outcome.error().elapsed, 10s);
}

// The durations take three forms. Whole seconds have no decimals, and 0 s is one of them. Other
// values of a second or more are rounded to one decimal, so 120.96 s gives "121.0 s". Values below
// a second are cut to whole milliseconds, so 250.999999 ms gives "250 ms" and 999 ns gives "0 ms".
// The rejected case shows that the text holds the status and the message but not the kind
// "change-conflict".
TEST(DrupdError, EachCaseHasItsDisplayText) {
  using std::chrono::nanoseconds;
  const std::pair<DrupdError, std::string> cases[] = {
      {DrupdError::cancelled(), "drupd request cancelled"},
      {DrupdError::timed_out(DrupdPhase::Request, 30s), "drupd request timed out after 30 s"},
      {DrupdError::timed_out(DrupdPhase::ChangePolling, 1500ms),
       "drupd change polling timed out after 1.5 s"},
      {DrupdError::timed_out(DrupdPhase::Request, nanoseconds(120'960'000'000)),
       "drupd request timed out after 121.0 s"},
      {DrupdError::timed_out(DrupdPhase::Request, nanoseconds(250'999'999)),
       "drupd request timed out after 250 ms"},
      {DrupdError::timed_out(DrupdPhase::Request, nanoseconds(999)),
       "drupd request timed out after 0 ms"},
      {DrupdError::timed_out(DrupdPhase::Request, 0s), "drupd request timed out after 0 s"},
      {DrupdError::transport("failed to write whole buffer"),
       "drupd transport error: failed to write whole buffer"},
      {DrupdError::protocol("chunk not terminated by CRLF"),
       "drupd protocol error: chunk not terminated by CRLF"},
      {DrupdError::size_limit(), "drupd response exceeded size limit"},
      {DrupdError::rejected(409, "change-conflict", "busy"),
       "drupd rejected request (HTTP 409): busy"},
      {DrupdError::authorization_denied(403, std::nullopt, "denied"),
       "drupd authorization denied (HTTP 403): denied"},
  };
  for (const auto& [error, text] : cases)
    EXPECT_EQ(error.message(), text);
}

} // namespace
} // namespace vesk
