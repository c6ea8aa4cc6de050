// The port through which the interface process runs every external program,
// with the request, output and error values that cross it.
#pragma once

#include "async/cancellation_token.hpp"
#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"
#include "async/task.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk {

// One external program run. Callers build it from typed values; nothing in
// it passes through a shell.
struct CommandRequest {
  // A bare name (no "/") is looked up in the PATH of this process, not in
  // the child's environment (without a PATH, in the system directories,
  // never the working directory). The child's argument vector begins with
  // it as given.
  std::string executable;
  std::vector<std::string> arguments;
  // Set or overwritten in the child, in ascending order of name, after
  // `removed` has been unset.
  std::map<std::string, std::string> environment;
  std::set<std::string> removed;
  // None: the run may last for ever. A negative duration counts as zero.
  std::optional<std::chrono::nanoseconds> timeout;

  bool operator==(const CommandRequest&) const = default;
};

// `CommandRequest { executable: "...", arguments: [...], environment: {...},
// removed: {...}, timeout: Some(30s) }`.
std::string debug_repr(const CommandRequest& request);

// A successful run: both complete streams, valid UTF-8. (glibc defines
// `stdout` and `stderr` as macros naming themselves, so they serve as names.)
struct CommandOutput {
  std::string stdout;
  std::string stderr;

  bool operator==(const CommandOutput&) const = default;
};

enum class OutputStream { Stdout, Stderr };

// "stdout" or "stderr".
const char* output_stream_name(OutputStream stream);

// Classifies a start-up failure that is not "not found"; shown by no message.
enum class SpawnErrorKind {
  AlreadyExists,
  InvalidInput,
  PermissionDenied,
  TimedOut,
  WouldBlock,
  AddressInUse,
  InvalidData,
  ConnectionRefused,
  BrokenPipe,
  NotConnected,
  Other,
};

class CommandError {
public:
  enum class Kind { NotFound, Spawn, TimedOut, Cancelled, NonZero, InvalidUtf8, FakeExhausted };

  static CommandError not_found(std::string executable);
  static CommandError spawn(std::string executable, SpawnErrorKind kind, std::string message);
  static CommandError timed_out(std::chrono::nanoseconds timeout);
  static CommandError cancelled();
  // `code` is none when a signal ended the child.
  static CommandError non_zero(std::optional<std::int32_t> code, std::string stdout,
                               std::string stderr);
  // `error` is the UTF-8 decoder's description of the first bad sequence.
  static CommandError invalid_utf8(OutputStream stream, std::string error);
  static CommandError fake_exhausted();

  // A GIO or spawn error of starting the child or reading its pipes:
  // "not found" gives NotFound, anything else Spawn with its kind.
  static CommandError from_start_failure(std::string executable, const GlibError& error);

  Kind kind() const { return kind_; }
  // NotFound and Spawn.
  const std::string& executable() const { return executable_; }
  // Spawn.
  SpawnErrorKind spawn_kind() const { return spawn_kind_; }
  const std::string& spawn_message() const { return detail_; }
  // TimedOut.
  std::chrono::nanoseconds timeout() const { return timeout_; }
  // NonZero.
  std::optional<std::int32_t> code() const { return code_; }
  const std::string& stdout() const { return stdout_; }
  const std::string& stderr() const { return stderr_; }
  // InvalidUtf8.
  OutputStream stream() const { return stream_; }
  const std::string& utf8_error() const { return detail_; }

  // The fixed text of the case, as logged and shown. Not translated.
  std::string message() const;

  bool operator==(const CommandError&) const = default;

private:
  explicit CommandError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string executable_;
  SpawnErrorKind spawn_kind_ = SpawnErrorKind::Other;
  std::string detail_; // the spawn error's message or the UTF-8 error
  std::chrono::nanoseconds timeout_{0};
  std::optional<std::int32_t> code_;
  std::string stdout_;
  std::string stderr_;
  OutputStream stream_ = OutputStream::Stdout;
};

// The last non-blank line of `stderr`, else of `stdout`, trimmed and cut to
// 300 characters plus "…"; none when both streams are blank.
std::optional<std::string> command_summary_line(std::string_view stdout, std::string_view stderr);

using CommandResult = vesk::expected<CommandOutput, CommandError>;

// The one way the interface process runs programs. Implementations are
// shared objects built once at start-up.
class CommandRunner {
public:
  virtual ~CommandRunner() = default;

  // Runs `request` unless `token` is cancelled. The task owns the request
  // and its copy of the token, and must be awaited on the main thread: it
  // uses the thread-default main context for the pipes and the time-out.
  // Every failure is a CommandError; nothing throws.
  virtual Task<CommandResult> run_command(CommandRequest request, CancellationToken token) = 0;
};

} // namespace vesk
