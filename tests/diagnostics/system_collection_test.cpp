// The system facts collected with a thread's platform: the extension state
// per profile, and the whole collection on a worker while the loop runs.
#include "async/async.hpp"
#include "bus_fixtures.hpp"
#include "diagnostics/fact_files.hpp"
#include "diagnostics/system_collection.hpp"
#include "fake_daemon.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

// An input method that answers at once and a status surface whose check
// would have to wait.
class TwoComponents final : public DesktopComponents {
public:
  std::vector<DesktopComponent> components() override {
    return {{"ibus", DesktopComponentKind::InputMethod},
            {"hud", DesktopComponentKind::StatusSurface}};
  }
  Task<DesktopComponentStatus> status(std::string id) override {
    if (id == "ibus")
      return ready();
    return waiting();
  }
  Task<vesk::expected<void, DesktopComponentError>> set_up(std::string) override {
    co_return vesk::expected<void, DesktopComponentError>();
  }

private:
  static Task<DesktopComponentStatus> ready() {
    co_return DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotSetUp);
  }
  // Answers only after a wait longer than any read: a gate nobody opens.
  static Task<DesktopComponentStatus> waiting() {
    test::TaskGate never;
    co_await never.pass();
    co_return DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active);
  }
};

TEST(ExtensionState, ListsTheComponentsOutsideGnome) {
  for (PlatformProfile profile :
       {PlatformProfile::Kde, PlatformProfile::Xfce, PlatformProfile::Generic}) {
    SCOPED_TRACE(std::string(profile_name(profile)));
    ExtensionState state;
    std::thread worker([&] {
      Platform platform(profile, std::make_shared<TwoComponents>(), nullptr);
      state = read_extension_state(platform);
    });
    worker.join();
    using Kind = DesktopComponentStatus::Kind;
    EXPECT_EQ(
        state,
        (ExtensionState{
            {{DesktopComponentKind::InputMethod, DesktopComponentStatus::of(Kind::NotSetUp)},
             {DesktopComponentKind::StatusSurface, DesktopComponentStatus::of(Kind::NotInstalled)}},
            std::nullopt,
            std::nullopt}));
  }
}

// On GNOME the components are not asked; without a shell on the bus the
// report says so.
TEST(ExtensionState, AsksTheShellOnGnome) {
  ExtensionState state;
  std::thread worker([&] {
    Platform platform(PlatformProfile::Gnome, std::make_shared<TwoComponents>(), nullptr);
    state = read_extension_state(platform);
  });
  worker.join();
  EXPECT_EQ(state, (ExtensionState{{}, std::nullopt, ExtensionReport::unanswered()}));
}

using test::fake_daemon_argv;

TEST(SystemCollection, GathersTheMachineAndTheDaemonOnAWorker) {
  test::ScriptedService daemon(fake_daemon_argv());
  ASSERT_EQ(daemon.command("props {'AudioDroppedNotActive': <uint64 12>}"), "ok");
  const std::optional<std::optional<SystemFacts>> facts =
      test::block_on(collect_system_facts_in_thread());
  ASSERT_TRUE(facts.has_value());
  ASSERT_TRUE(facts->has_value());
  const SystemFacts& system = **facts;
  EXPECT_EQ(system.os.kernel, read_trimmed_file("/proc/sys/kernel/osrelease"));
  // The harness clears the session's variables.
  EXPECT_EQ(system.os.session, "unknown, unknown session");
  ASSERT_TRUE(system.daemon_properties.has_value());
  EXPECT_EQ(system.daemon_properties->audio_dropped_not_active, 12u);
  EXPECT_FALSE(system.extension.extension.has_value());
  EXPECT_EQ(daemon.command("calls"), "('com.halvaren.Vesk.Dictation',)");
}

} // namespace
} // namespace vesk
