// The sessions a probe meets on a user's desktop, for its tests: no session
// bus, the harness's bus with no daemon on it, and that bus with a stand-in
// daemon owning the daemon's name.
#pragma once

#include "../platform/bus_fixtures.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

enum class ProbeSession { NoBus, Bus, StandInDaemon };

inline constexpr ProbeSession all_probe_sessions[] = {ProbeSession::NoBus, ProbeSession::Bus,
                                                      ProbeSession::StandInDaemon};
// The sessions of a probe that needs no daemon of anybody's.
inline constexpr ProbeSession probe_sessions_without_daemon[] = {ProbeSession::NoBus,
                                                                 ProbeSession::Bus};

// "no bus", "a bus without the daemon", "a stand-in daemon".
const char* probe_session_name(ProbeSession session);

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One session while it lives. Without a bus the child's bus address names a
// socket that does not exist. The stand-in daemon is the sound preview's
// scripted daemon (tests/ui/fake_dictation_daemon.py), which refuses a
// preview with an error of no known kind unless `preview_answer` says
// otherwise ("answer ok": it plays every preview).
class ProbeSessionFixture {
public:
  explicit ProbeSessionFixture(
      ProbeSession session, const std::string& preview_answer =
                                "answer error com.halvaren.Vesk.Dictation.Error.Broken no speaker");

  // The changes to the child's environment the session asks for.
  EnvChanges env() const;

  // The stand-in daemon's process id (decimal text); empty in the other
  // sessions.
  std::string daemon_process() const;

private:
  ProbeSession session_;
  TempDir dir_;
  std::unique_ptr<ScriptedService> daemon_;
};

} // namespace vesk::test
