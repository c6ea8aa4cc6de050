// The probes' sessions in their tests.
#include "probe_sessions.hpp"

#include <gtest/gtest.h>

namespace vesk::test {

// Sets up one session per fixture: the constructor starts a scripted daemon only for
// StandInDaemon, and env() redirects the bus address only for NoBus.
const char* probe_session_name(ProbeSession session) {
  switch (session) {
  case ProbeSession::NoBus:
    return "no bus";
  case ProbeSession::Bus:
    return "a bus without the daemon";
  case ProbeSession::StandInDaemon:
    return "a stand-in daemon";
  }
  return "";
}

// In the other two sessions daemon_ stays null, which daemon_process() turns into an empty string.
ProbeSessionFixture::ProbeSessionFixture(ProbeSession session, const std::string& preview_answer)
    : session_(session) {
  if (session != ProbeSession::StandInDaemon)
    return;
  daemon_ = std::make_unique<ScriptedService>(
      std::vector<std::string>{"/usr/bin/python3", std::string(g_getenv("VESK_TEST_SOURCE_DIR")) +
                                                       "/tests/ui/fake_dictation_daemon.py"});
  // An ASSERT cannot return from a constructor, so a refused command is recorded as a failure and
  // the test goes on.
  EXPECT_EQ(daemon_->command(preview_answer), "ok");
}

EnvChanges ProbeSessionFixture::env() const {
  if (session_ == ProbeSession::NoBus)
    return {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()}};
  return {};
}

std::string ProbeSessionFixture::daemon_process() const {
  return daemon_ ? daemon_->process_id() : "";
}

} // namespace vesk::test
