// Building drupd requests and reading their responses: status line, the two
// framing headers, and Content-Length, chunked or close-delimited bodies.
#include "adapters/drupd_http.hpp"

#include "adapters/drupd_envelope.hpp"
#include "platform-core/text.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vesk {
namespace {

using Failure = vesk::unexpected<DrupdError>;

// Gives the bare failure wrapper, which converts to an expected of whatever value type, so parsers
// with different results can all return it directly.
Failure protocol(std::string message) {
  return Failure(DrupdError::protocol(std::move(message)));
}

// Folds only A to Z, whatever the locale; other bytes must match exactly. The size check comes
// first because the loop indexes both views by the length of `a`.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// Splits at `separator`, trims every piece and drops the empty ones.
std::vector<std::string_view> list_pieces(std::string_view value, char separator) {
  // The pieces are views into `value`, so they last only as long as its bytes. "5, ,5" gives "5"
  // and "5"; a blank value gives an empty vector.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(separator, start);
    const std::string_view piece =
        trim_white_space(value.substr(start, end == std::string_view::npos ? end : end - start));
    if (!piece.empty())
      pieces.push_back(piece);
    if (end == std::string_view::npos)
      return pieces;
    // May equal the size after a trailing separator; the next pass then finds an empty last piece
    // and returns.
    start = end + 1;
  }
}

// With neither a length nor chunked framing, the body runs to the end of the stream.
struct Framing {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
};

// "HTTP/1.1 200 OK" splits into "HTTP/1.1" and "200 OK", and the second search cuts the code down
// to "200". A line without a space leaves `code` unset and fails as an invalid status.
vesk::expected<std::uint16_t, DrupdError> parse_status_line(std::string_view line) {
  // At most three pieces: version, code and the ignored reason phrase.
  const std::size_t first_space = line.find(' ');
  const std::string_view version = line.substr(0, first_space);
  std::optional<std::string_view> code;
  if (first_space != std::string_view::npos) {
    const std::string_view rest = line.substr(first_space + 1);
    code = rest.substr(0, rest.find(' '));
  }
  // Every minor version passes, HTTP/1.0 as well as HTTP/1.1, but HTTP/2 does not.
  if (version.size() < 7 || !version.starts_with("HTTP/1."))
    return protocol(fmt::format("unsupported HTTP version: {}", version));
  const std::optional<std::uint16_t> status =
      code ? parse_decimal<std::uint16_t>(*code) : std::nullopt;
  if (!status)
    return protocol(fmt::format("invalid HTTP status code: {}", quote_literal(code.value_or(""))));
  return *status;
}

// One value may repeat its number as a list: "5, 5" counts as 5, while "5, 6" is refused because
// the end of the body would be ambiguous.
vesk::expected<void, DrupdError> apply_content_length(std::string_view value, Framing& framing) {
  std::optional<std::uint64_t> length;
  for (std::string_view piece : list_pieces(value, ',')) {
    const std::optional<std::uint64_t> n = parse_decimal<std::uint64_t>(piece);
    if (!n)
      return protocol(fmt::format("invalid Content-Length: {}", quote_literal(value)));
    if (length && *length != *n)
      return protocol(fmt::format("conflicting Content-Length values: {}", quote_literal(value)));
    length = n;
  }
  // Still unset when the value held only blanks and commas, since list_pieces drops empty pieces
  // and the loop never ran.
  if (!length)
    return protocol(fmt::format("invalid Content-Length: {}", quote_literal(value)));
  // The same rule across header lines: a repeated header must agree with the one already stored.
  if (framing.content_length && *framing.content_length != *length)
    return protocol(fmt::format("conflicting Content-Length headers: {} vs {}",
                                *framing.content_length, *length));
  framing.content_length = length;
  return {};
}

// Only a lone "chunked" is accepted. "gzip, chunked" is refused, as read_chunked_body undoes the
// chunking and nothing else.
vesk::expected<void, DrupdError> apply_transfer_encoding(std::string_view value, Framing& framing) {
  const std::vector<std::string_view> pieces = list_pieces(value, ',');
  if (pieces.empty())
    return protocol("empty Transfer-Encoding");
  if (pieces.size() > 1 || !ascii_iequals(pieces.front(), "chunked"))
    return protocol(fmt::format("unsupported Transfer-Encoding: {}", quote_literal(value)));
  framing.chunked = true;
  return {};
}

// Expects the block without its closing blank line, so the last header has no CR LF and ends the
// loop. Lines without a colon after the status line are skipped.
vesk::expected<Framing, DrupdError> parse_header_block(std::string_view block) {
  // Done before parsing, because the error messages below quote parts of these bytes.
  if (const std::optional<Utf8Error> bad = check_utf8(block))
    return protocol("invalid header bytes: " + bad->message());
  Framing framing;
  std::size_t start = 0;
  bool status_line = true;
  for (;;) {
    const std::size_t end = block.find("\r\n", start);
    const std::string_view line =
        block.substr(start, end == std::string_view::npos ? end : end - start);
    if (status_line) {
      auto status = parse_status_line(line);
      if (!status)
        return Failure(std::move(status.error()));
      framing.status = *status;
      status_line = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view name = trim_white_space(line.substr(0, colon));
      const std::string_view value = trim_white_space(line.substr(colon + 1));
      // Starts out as success, so a header other than the two framing ones passes without effect.
      vesk::expected<void, DrupdError> applied;
      if (ascii_iequals(name, "Content-Length"))
        applied = apply_content_length(value, framing);
      else if (ascii_iequals(name, "Transfer-Encoding"))
        applied = apply_transfer_encoding(value, framing);
      if (!applied)
        return Failure(std::move(applied.error()));
    }
    if (end == std::string_view::npos)
      break;
    start = end + 2;
  }
  // Checked after the loop so that the order of the two headers does not matter.
  if (framing.content_length && framing.chunked)
    return protocol("response declared both Transfer-Encoding and Content-Length");
  return framing;
}

// Reads through one fixed buffer.
class Reader {
public:
  explicit Reader(ResponseStream& stream) : stream_(stream) {}

  // One read; gives the bytes read (empty at the end of the stream).
  vesk::expected<std::string_view, DrupdError> next() {
    // Every call overwrites the buffer, so callers must copy the returned view before they read
    // again.
    vesk::expected<std::size_t, DrupdError> n = stream_.read(buffer_);
    if (!n)
      return Failure(std::move(n.error()));
    return std::string_view(buffer_.data(), std::min(*n, buffer_.size()));
  }

  ResponseStream& stream() { return stream_; }

private:
  ResponseStream& stream_;
  std::array<char, drupd_read_size> buffer_;
};

// A body of Content-Length `length` (the bytes beyond it dropped), or without
// a length one that the end of the stream closes.
vesk::expected<std::string, DrupdError> read_plain_body(Reader& reader, std::string body,
                                                        std::optional<std::uint64_t> length) {
  // Refused before any read. This also bounds the resize at the end.
  if (length && *length > drupd_body_limit)
    return Failure(DrupdError::size_limit());
  // `body` starts with whatever arrived behind the headers, so a short body may need no read at
  // all.
  while (!length || body.size() < *length) {
    if (reader.stream().is_cancelled())
      return Failure(DrupdError::cancelled());
    auto bytes = reader.next();
    if (!bytes)
      return Failure(std::move(bytes.error()));
    // The end of the stream is the normal end only without a declared length; otherwise the body
    // is truncated.
    if (bytes->empty()) {
      if (!length)
        return body;
      return protocol("drupd closed the connection before Content-Length was satisfied");
    }
    if (body.size() + bytes->size() > drupd_body_limit)
      return Failure(DrupdError::size_limit());
    body.append(*bytes);
  }
  // Reached only with a length and at least that many bytes, so this cuts and never pads.
  body.resize(*length);
  return body;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Call only after is_hex_digit has accepted `c`: any other character falls through to the last
// line and gives a meaningless number. 'b' gives 11.
std::uint64_t hex_value(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<std::uint64_t>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<std::uint64_t>(c - 'a' + 10);
  return static_cast<std::uint64_t>(c - 'A' + 10);
}

// Anything from the first ';' on is ignored: "1A;x=y" gives 1 * 16 + 10 = 26.
vesk::expected<std::uint64_t, DrupdError> parse_chunk_size(std::string_view line) {
  if (const std::optional<Utf8Error> bad = check_utf8(line))
    return protocol("invalid chunk header: " + bad->message());
  const std::string_view size = trim_white_space(line.substr(0, line.find(';')));
  bool hex = !size.empty();
  for (char c : size)
    hex = hex && is_hex_digit(c);
  if (!hex)
    return protocol(fmt::format("invalid chunk length {}", quote_literal(size)));
  // Leading zeros do not count towards the digit limit, and one digit is kept so that "000" still
  // reads as 0. Sixteen hex digits fill 64 bits exactly, so the sum below cannot overflow.
  std::string_view digits = size;
  while (digits.size() > 1 && digits.front() == '0')
    digits.remove_prefix(1);
  if (digits.size() > 16)
    return protocol(fmt::format("invalid chunk length {}: number too large to fit in target type",
                                quote_literal(size)));
  std::uint64_t n = 0;
  for (char c : digits)
    n = n * 16 + hex_value(c);
  return n;
}

// Each pass either consumes one whole chunk from `pending` or reads once more. `pending` begins
// with the bytes that arrived behind the headers.
vesk::expected<std::string, DrupdError> read_chunked_body(Reader& reader, std::string pending) {
  // Consumed chunks are skipped by an offset instead of erased, so that many
  // small chunks cost linear time.
  std::size_t offset = 0;
  std::size_t searched = 0; // where the search for the next CR LF resumes
  std::string output;
  const auto held = [&] { return pending.size() - offset; };
  for (;;) {
    // Once everything held is consumed, `searched` can lie one byte before `offset`; the maximum
    // keeps the search out of consumed bytes.
    const std::size_t line_end = pending.find("\r\n", std::max(offset, searched));
    bool need_more = false;
    if (line_end == std::string::npos) {
      if (held() > drupd_body_limit)
        return Failure(DrupdError::size_limit());
      // Steps back one byte because a CR at the very end may get its LF with the next read.
      searched = pending.empty() ? 0 : pending.size() - 1;
      need_more = true;
    } else {
      // A view into `pending`, valid only until the append or erase below.
      const std::string_view line(pending.data() + offset, line_end - offset);
      auto size = parse_chunk_size(line);
      if (!size)
        return Failure(std::move(size.error()));
      // Must precede the additions below, which a huge declared size could overflow.
      if (*size > drupd_body_limit)
        return Failure(DrupdError::size_limit());
      const std::size_t data_start = line_end + 2;
      // For "5", CR LF, "hello", CR LF at offset 0: line_end is 1, data_start 3, data_end 8, and
      // the next chunk starts at 10.
      const std::size_t data_end = data_start + *size;
      if (pending.size() < data_end + 2) {
        need_more = true;
        // The size line is parsed again after the next read; resuming here finds its end at once.
        searched = line_end;
      } else {
        if (pending.compare(data_end, 2, "\r\n") != 0)
          return protocol("chunk not terminated by CRLF");
        // Tested after the terminator, so the closing chunk also needs its final CR LF.
        if (*size == 0)
          return output;
        if (output.size() + *size > drupd_body_limit)
          return Failure(DrupdError::size_limit());
        output.append(pending, data_start, *size);
        offset = data_end + 2;
        searched = offset;
        // Erasing only when more than half is consumed moves fewer bytes than it drops, which
        // keeps the total cost linear.
        if (offset > drupd_read_size && offset * 2 > pending.size()) {
          pending.erase(0, offset);
          searched -= offset;
          offset = 0;
        }
      }
    }
    if (!need_more)
      continue;
    if (reader.stream().is_cancelled())
      return Failure(DrupdError::cancelled());
    // Size lines count here too, so the unconsumed bytes stay below the limit plus one read.
    if (held() >= drupd_body_limit)
      return Failure(DrupdError::size_limit());
    auto bytes = reader.next();
    if (!bytes)
      return Failure(std::move(bytes.error()));
    if (bytes->empty())
      return protocol("drupd closed the connection during chunked transfer");
    pending.append(*bytes);
  }
}

// A body that does not decode as an envelope simply counts as no error envelope; the decoding
// error is dropped.
bool is_error_envelope(std::string_view body) {
  vesk::expected<DrupdEnvelope, DrupdError> envelope = decode_drupd_envelope(body);
  return envelope && std::holds_alternative<DrupdEnvelope::Error>(envelope->value);
}

} // namespace

std::string build_drupd_request(std::string_view method, std::string_view path,
                                std::optional<std::string_view> body) {
  // `method` and `path` go in unescaped, so the caller must pass them ready for a request line.
  // "Connection: close" asks for the stream to end after the response, which a body without a
  // length relies on.
  std::string request = fmt::format("{} {} HTTP/1.1\r\n"
                                    "Host: drupd\r\n"
                                    "Accept: application/json\r\n"
                                    "X-Allow-Interaction: true\r\n"
                                    "Connection: close\r\n",
                                    method, path);
  // A present but empty body still sends its type and "Content-Length: 0"; only nullopt leaves
  // both out.
  if (body) {
    request +=
        fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n\r\n", body->size());
    request += *body;
  } else {
    request += "\r\n";
  }
  return request;
}

vesk::expected<std::string, DrupdError> read_drupd_response(ResponseStream& stream) {
  if (stream.is_cancelled())
    return Failure(DrupdError::cancelled());
  Reader reader(stream);
  std::string gathered;
  gathered.reserve(drupd_read_size);
  std::size_t header_end = std::string::npos;
  for (;;) {
    if (auto in_time = stream.check_deadline(); !in_time)
      return Failure(std::move(in_time.error()));
    if (gathered.size() >= 4) {
      header_end = gathered.find("\r\n\r\n");
      if (header_end != std::string::npos)
        break;
    }
    // Tested after the search, so a block that the latest read completed passes even if it brought
    // the total over the limit.
    if (gathered.size() >= drupd_header_limit)
      return protocol(
          fmt::format("drupd response headers exceeded {} bytes without a CRLF CRLF terminator",
                      drupd_header_limit));
    auto bytes = reader.next();
    if (!bytes)
      return Failure(std::move(bytes.error()));
    if (bytes->empty())
      return protocol("drupd closed the connection before completing headers");
    gathered.append(*bytes);
    if (stream.is_cancelled())
      return Failure(DrupdError::cancelled());
  }

  auto framing = parse_header_block(std::string_view(gathered).substr(0, header_end));
  if (!framing)
    return Failure(std::move(framing.error()));
  // The read that completed the headers may already hold the start of the body; the 4 skips the
  // blank line's CR LF CR LF.
  std::string start = gathered.substr(header_end + 4);
  gathered.clear();

  // The header block never declares both a length and chunked framing.
  vesk::expected<std::string, DrupdError> body =
      framing->chunked ? read_chunked_body(reader, std::move(start))
                       : read_plain_body(reader, std::move(start), framing->content_length);
  if (!body)
    return body;
  // Comes before the excerpt below, whose cutting relies on valid UTF-8.
  if (const std::optional<Utf8Error> bad = check_utf8(*body))
    return protocol("body was not valid UTF-8: " + bad->message());
  // The envelope is decoded only for a status outside 200 to 299.
  if ((framing->status >= 200 && framing->status <= 299) || is_error_envelope(*body))
    return body;
  return Failure(DrupdError::rejected(
      framing->status, std::nullopt,
      fmt::format("drupd HTTP {}, body: {}", framing->status, body_excerpt(*body))));
}

std::string body_excerpt(std::string_view body) {
  constexpr std::size_t limit = 512;
  if (body.size() <= limit)
    return std::string(body);
  // body[cut] is the first byte left out. If it is a continuation byte, its character began
  // earlier, so the cut moves back to the lead byte: a three-byte character at 511 to 513 gives a
  // cut of 511.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(body.substr(0, cut)) + "…";
}

} // namespace vesk
