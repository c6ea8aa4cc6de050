// Test programs that one of their tests runs again, as a child without
// CAP_KILL, to cancel a run whose own child it may not kill: the helper mode
// that selects this, the test's side of the run and the helper's set-up.
#pragma once

#include "async/cancellation_token.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace vesk::test {

// The environment variable that selects a helper mode, and this mode's name.
inline constexpr const char* helper_mode_variable = "VESK_TEST_HELPER_MODE";
inline constexpr const char* refused_kill_mode = "refused-kill";

// The helper mode itself, defined by each program that links this support:
// starts its kind of run, cancels it while the child waits at the gate of a
// SharedGateDir (see cancel_while_child_waits), and prints the outcome;
// returns 0 when it got that far.
int run_refused_kill_helper();

// What the helper child printed and how it ended.
struct HelperRun {
  bool spawned = false;
  std::string spawn_error;
  std::string out;
  std::string err;
  int wait_status = 0;
};

// Runs this test program again in the refused-kill mode, with CAP_KILL
// dropped from its bounding, inheritable and ambient sets (root may signal
// any process), and waits for it.
HelperRun run_refused_kill_child();

// A directory under /tmp that user 65534 may use, outside the test's private
// one. Its child waits until the file "gate" exists, and shows that it waits
// by "waiting" (removed when it leaves) and that it began by "started". The
// destructor opens the gate whatever happened, so that the child never
// outlives the helper, and removes the directory.
class SharedGateDir {
public:
  // `prefix` names the directory: /tmp/{prefix}-XXXXXX. path() is empty when
  // it could not be made.
  explicit SharedGateDir(const char* prefix);
  ~SharedGateDir();
  SharedGateDir(const SharedGateDir&) = delete;
  SharedGateDir& operator=(const SharedGateDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void open_gate() const;

private:
  std::filesystem::path path_;
};

// The helper mode's frame: on a private main context, prints whether this
// process may kill other users' processes and runs `body` with a fresh
// SharedGateDir; gives body's status, or 1 when no directory could be made.
int run_with_shared_gate_dir(const char* prefix,
                             const std::function<int(const SharedGateDir&)>& body);

// Waits until the child has started or the run `ended`, cancels `token`
// while the child waits, waits for the runner to clear the token again (it
// does once its kill was refused), then opens the gate and waits for the
// end. Prints `never_started` when the child did not start, and "the run
// never ended" when it did not end; returns whether it ended.
bool cancel_while_child_waits(const SharedGateDir& dir, const CancellationToken& token,
                              const std::function<bool()>& ended, const char* never_started);

} // namespace vesk::test
