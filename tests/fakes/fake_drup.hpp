// A stand-in for the drup command, written as a script into the test's
// directory and put first on PATH: it answers each call from files the test
// writes, logs every call with a start and an end mark, and in a stateful
// mode keeps a provider's configuration and restart state as the real one
// would. It serves the backend tests under SubprocessCommandRunner and the
// privileged runner that the fake pkexec starts.
#pragma once

#include "test_support.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

// A call is named by its arguments joined with single spaces, such as
// "info vesk-whisper" or "run vesk-whisper.modelctl status --format=json".
// An unanswered call writes "fake drup: no answer for {call}" on standard
// error and exits 64. The script finds its directory through the
// environment variable FAKE_DRUP_DIR, set while the object lives (children
// such as the privileged runner inherit it and PATH).
class FakeDrup {
public:
  explicit FakeDrup(const std::filesystem::path& dir);

  // The call prints `out` on standard output and `err` on standard error,
  // then exits with `status`.
  void answer(const std::string& call, const std::string& out, int status = 0,
              const std::string& err = "");
  // Answers the calls an inspection of `package`'s provider makes: "info
  // {package}" names its app "{package}.modelctl", whose "version", "status",
  // "list-models", "list-engines" and "get" give a server running on the
  // cpu, no models or engines to list and sleep-idle-seconds at 300.
  void answer_idle_provider(const std::string& package);
  // The call first sleeps this long ("1", "0.2": sleep's own argument).
  void sleep_before(const std::string& call, const std::string& seconds);
  // The call, once started, waits until release (in every mode): a test
  // looks at what happens meanwhile.
  void hold(const std::string& call);
  void release(const std::string& call);

  // From now on "run {app} set k=v …" rewrites the "k: v" lines that
  // "run {app} get" prints (starting from `config`), and "restart {package}"
  // makes the next `inactive_reads` "run {app} status …" calls report the
  // service "server" inactive; other calls answer as scripted.
  void make_stateful(const std::string& config, int inactive_reads);
  // What "get" prints now in the stateful mode.
  std::string config() const;

  // "start {call}" and "end {call}" lines in the order they happened; a
  // killed call has no end.
  std::vector<std::string> log() const;
  // The calls in the order they started.
  std::vector<std::string> calls() const;

  const std::filesystem::path& bin() const { return bin_; }

private:
  std::filesystem::path dir_;
  std::filesystem::path bin_;
  ScopedEnv env_;
  PathPrefix path_;
};

} // namespace vesk::test
