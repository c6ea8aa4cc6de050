// Command request debug forms, command error texts and their summary lines.
#include "commands/command_runner.hpp"

#include "platform-core/debug_format.hpp"
#include "platform-core/text.hpp"

#include <fmt/format.h>

#include <gio/gio.h>

namespace vesk {

namespace {

// Builds the errors of a command run and words them for the reader. The factories store a kind
// with the fields that go with it, and message picks its wording and fields by that kind.
// from_start_failure sorts GLib's start errors into a missing command or a spawn failure with a
// finer kind. For a command that ended badly, command_summary_line picks one line of its output to
// add to the message.
constexpr std::size_t summary_limit = 300;

// Keeps a negative duration out of the stored timeout, so the message cannot speak of a time below
// zero.
std::chrono::nanoseconds not_negative(std::chrono::nanoseconds d) {
  return d.count() < 0 ? std::chrono::nanoseconds(0) : d;
}

// The last line of `text` that is not blank after trimming, from the end.
std::optional<std::string_view> last_non_blank_line(std::string_view text) {
  // `end` is one past the line being looked at and moves back a line each round. For
  // "ok\nfailed\n\n" it goes 11, 10, 9: the first two rounds find empty lines, the third finds
  // "failed".
  std::size_t end = text.size();
  for (;;) {
    // At end 0 the subtraction would wrap round to the largest value, rfind would search the whole
    // text again, and a text that starts with a newline and has only blank lines would loop for
    // ever.
    const std::size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty())
      return line;
    // No newline before this line means it was the first one, so the whole text is blank.
    if (newline == std::string_view::npos)
      return std::nullopt;
    // The newline just found is left out of the next range, so every round shortens it.
    end = newline;
  }
}

// Error codes have meaning only within their domain, so the domain is compared first. There is no
// case for a missing file, because from_start_failure takes those errors out before calling this;
// codes not listed and other domains give Other.
SpawnErrorKind spawn_kind_of(const GlibError& error) {
  if (error.domain == G_IO_ERROR) {
    switch (error.code) {
    case G_IO_ERROR_EXISTS:
      return SpawnErrorKind::AlreadyExists;
    case G_IO_ERROR_INVALID_FILENAME:
    case G_IO_ERROR_INVALID_ARGUMENT:
      return SpawnErrorKind::InvalidInput;
    case G_IO_ERROR_PERMISSION_DENIED:
      return SpawnErrorKind::PermissionDenied;
    case G_IO_ERROR_TIMED_OUT:
      return SpawnErrorKind::TimedOut;
    case G_IO_ERROR_WOULD_BLOCK:
      return SpawnErrorKind::WouldBlock;
    case G_IO_ERROR_ADDRESS_IN_USE:
      return SpawnErrorKind::AddressInUse;
    case G_IO_ERROR_INVALID_DATA:
      return SpawnErrorKind::InvalidData;
    case G_IO_ERROR_CONNECTION_REFUSED:
      return SpawnErrorKind::ConnectionRefused;
    case G_IO_ERROR_BROKEN_PIPE:
      return SpawnErrorKind::BrokenPipe;
    case G_IO_ERROR_NOT_CONNECTED:
      return SpawnErrorKind::NotConnected;
    default:
      return SpawnErrorKind::Other;
    }
  }
  if (error.domain == G_SPAWN_ERROR) {
    switch (error.code) {
    case G_SPAWN_ERROR_INVAL:
      return SpawnErrorKind::InvalidInput;
    case G_SPAWN_ERROR_ACCES:
    case G_SPAWN_ERROR_PERM:
      return SpawnErrorKind::PermissionDenied;
    default:
      return SpawnErrorKind::Other;
    }
  }
  return SpawnErrorKind::Other;
}

} // namespace

std::string debug_repr(const CommandRequest& request) {
  std::optional<DebugRaw> timeout;
  if (request.timeout)
    timeout = DebugRaw{debug_duration(*request.timeout)};
  return DebugStruct("CommandRequest")
      .field("executable", request.executable)
      .field("arguments", request.arguments)
      .field("environment", request.environment)
      .field("removed", request.removed)
      .field("timeout", timeout)
      .finish();
}

const char* output_stream_name(OutputStream stream) {
  return stream == OutputStream::Stdout ? "stdout" : "stderr";
}

CommandError CommandError::not_found(std::string executable) {
  CommandError error(Kind::NotFound);
  error.executable_ = std::move(executable);
  return error;
}

CommandError CommandError::spawn(std::string executable, SpawnErrorKind kind, std::string message) {
  CommandError error(Kind::Spawn);
  error.executable_ = std::move(executable);
  error.spawn_kind_ = kind;
  // This field also holds the decoding error of invalid_utf8; the kind tells which text it is.
  error.detail_ = std::move(message);
  return error;
}

CommandError CommandError::timed_out(std::chrono::nanoseconds timeout) {
  CommandError error(Kind::TimedOut);
  error.timeout_ = not_negative(timeout);
  return error;
}

CommandError CommandError::cancelled() {
  return CommandError(Kind::Cancelled);
}

// An empty code stands for a command that a signal ended, which is how message words it.
CommandError CommandError::non_zero(std::optional<std::int32_t> code, std::string stdout,
                                    std::string stderr) {
  CommandError error(Kind::NonZero);
  error.code_ = code;
  error.stdout_ = std::move(stdout);
  error.stderr_ = std::move(stderr);
  return error;
}

CommandError CommandError::invalid_utf8(OutputStream stream, std::string utf8_error) {
  CommandError error(Kind::InvalidUtf8);
  error.stream_ = stream;
  error.detail_ = std::move(utf8_error);
  return error;
}

CommandError CommandError::fake_exhausted() {
  return CommandError(Kind::FakeExhausted);
}

CommandError CommandError::from_start_failure(std::string executable, const GlibError& error) {
  // Tested first, since spawn_kind_of would report both of these as Other. GLib can report a
  // missing executable in either domain, depending on which layer meets it.
  if (error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
      error.matches(G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT))
    return not_found(std::move(executable));
  return spawn(std::move(executable), spawn_kind_of(error), error.message);
}

std::optional<std::string> command_summary_line(std::string_view stdout, std::string_view stderr) {
  // The runner only builds NonZero from decoded output; other callers' bytes
  // are decoded lossily so that the cut never lands inside a sequence.
  std::string lossy_stdout, lossy_stderr;
  // The view is moved onto lossy_stdout, which is declared outside the if so that it lives as long
  // as the views into it. The result is copied into a string before the function returns.
  if (check_utf8(stdout))
    stdout = lossy_stdout = utf8_lossy(stdout);
  if (check_utf8(stderr))
    stderr = lossy_stderr = utf8_lossy(stderr);
  // Error output comes first, and standard output counts only when it has nothing but blank lines:
  // stderr " \n" with stdout "done\n" gives "done".
  std::optional<std::string_view> line = last_non_blank_line(stderr);
  if (!line)
    line = last_non_blank_line(stdout);
  if (!line)
    return std::nullopt;
  // The limit counts code points, not bytes: 300 times "é" is 600 bytes and still comes back
  // whole, while 301 code points are cut to 300 plus the ellipsis.
  if (count_code_points(*line) <= summary_limit)
    return std::string(*line);
  return std::string(take_code_points(*line, summary_limit)) + "…";
}

std::string CommandError::message() const {
  switch (kind_) {
  case Kind::NotFound:
    return "command not found: " + executable_;
  case Kind::Spawn:
    return fmt::format("could not spawn {}: {}", executable_, detail_);
  case Kind::TimedOut:
    return "command timed out after " + duration_text(timeout_);
  case Kind::Cancelled:
    return "command was cancelled";
  case Kind::NonZero: {
    // Status 2 with "no such file\n" on stderr reads "command exited with status 2: no such file";
    // with no usable output the text ends after the status.
    std::string text = code_ ? fmt::format("command exited with status {}", *code_)
                             : std::string("command was killed by a signal");
    if (std::optional<std::string> line = command_summary_line(stdout_, stderr_))
      text += ": " + *line;
    return text;
  }
  case Kind::InvalidUtf8:
    return fmt::format("{} was not valid UTF-8: {}", output_stream_name(stream_), detail_);
  case Kind::FakeExhausted:
    return "fake command runner has no scripted outcome";
  }
  // Reached only if the kind is none of those above. With no default case, a compiler that checks
  // switches can point out a kind added later without a text.
  return {};
}

} // namespace vesk
