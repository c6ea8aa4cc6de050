// The set-up assessment over the real drupd client and model backend
// (against the fake drupd) and scripted desktop components: its reads, the
// statuses, the completeness rule and the log line.
#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/system_configurator.hpp"
#include "backends/backend_error.hpp"
#include "fake_drupd.hpp"
#include "log_checks.hpp"
#include "probes/fake_command_runner.hpp"
#include "scripted_components.hpp"
#include "setup/setup_assessment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::FakeDrupd;
using test::FakeReply;
using test::ScriptedComponents;
using Kind = DesktopComponentStatus::Kind;
using C = SetupComponent;
using S = ComponentStatus;

// The replies below stand for drupd's three reads: the system information, the list of drups and
// the content connections.
const char* const daemons_on = R"({"features":{"user-daemons":{"enabled":true}}})";
const char* const daemons_off = R"({"features":{"user-daemons":{"enabled":false}}})";
const char* const vesk_listing = R"([{"name":"vesk","version":"1.2.3"}])";
// The name begins with "vesk" but is another drup, so a match by prefix would wrongly report the
// daemon as present.
const char* const vesk_whisper_only = R"([{"name":"vesk-whisper","version":"0.1.0"}])";
const char* const connected_provider =
    R"({"slots":[{"drup":"vesk-parakeet","slot":"provider","interface":"content",)"
    R"("attrs":{"content":"inference-provider"},"connections":[{"drup":"vesk","plug":"backend"}]}]})";
// This slot has no "connections" key at all, and it must still count as an installed model.
const char* const unconnected_provider =
    R"({"slots":[{"drup":"vesk-whisper","slot":"provider","interface":"content",)"
    R"("attrs":{"content":"inference-provider"}}]})";
const char* const no_slots = R"({"slots":[]})";

// A connection that drupd closes without a word: every read fails with the
// same transport text.
FakeReply hang_up() {
  return FakeReply{};
}

// The id can be set so that a case may list two components of one kind and tell them apart.
ScriptedComponents::Entry surface(DesktopComponentStatus status, const char* id = "surface") {
  return {{id, DesktopComponentKind::StatusSurface}, status};
}
ScriptedComponents::Entry input(DesktopComponentStatus status, const char* id = "ibus") {
  return {{id, DesktopComponentKind::InputMethod}, status};
}
DesktopComponentStatus of(Kind kind) {
  return DesktopComponentStatus::of(kind);
}

// Every test gets its own fake drupd and runs the real client, backend and configurator against
// it. Only the desktop components are scripted, and they stay reachable after the run so that a
// test can see how they were asked.
class SetupAssessmentTest : public ::testing::Test {
protected:
  // Runs inspect_setup over the real adapters with drupd's three answers.
  SetupAssessment inspect(std::vector<FakeReply> replies,
                          std::vector<ScriptedComponents::Entry> entries) {
    // Replies are handed out in the order they are pushed, so they must follow the order of the
    // reads: system-info, drups, connections.
    for (FakeReply& reply : replies)
      drupd->push(std::move(reply));
    auto client = std::make_shared<DrupdClient>(drupd->socket_path());
    auto runner = std::make_shared<FakeCommandRunner>(std::make_shared<FakeCommandRecord>());
    auto backend = std::make_shared<DrupBackend>(runner, client);
    auto configurator = std::make_shared<SystemConfigurator>(runner, client);
    components = std::make_shared<ScriptedComponents>(std::move(entries));
    std::optional<SetupAssessment> assessment =
        test::block_on(inspect_setup(backend, configurator, components));
    // A run that gives no result turns into an empty list. That matches none of the expected
    // assessments, so the comparison fails instead of the test reading an empty optional.
    return assessment.value_or(SetupAssessment{});
  }

  // Declared first, so it is made before the fake drupd and the components and destroyed after
  // them.
  test::PrivateContext context;
  std::unique_ptr<FakeDrupd> drupd = std::make_unique<FakeDrupd>();
  std::shared_ptr<ScriptedComponents> components;
};

// The cases cover healthy, failing and mixed machines. Each one fixes the statuses, whether the
// set-up counts as complete, and the exact log line. When reads fail, that line holds the error
// texts in place of the statuses.
TEST_F(SetupAssessmentTest, EachMachineGivesItsStatusesAndItsLogLine) {
  struct Case {
    const char* name;
    std::vector<FakeReply> replies;
    std::vector<ScriptedComponents::Entry> components;
    SetupAssessment expected;
    bool complete;
    std::string log;
  };
  const std::string every_read =
      "drupd protocol error: drupd closed the connection before completing headers";
  std::vector<Case> cases;
  // With no desktop component listed, the status surface still appears as NotInstalled while the
  // input method has no entry at all. The set-up is complete all the same, as the surface never
  // counts against it.
  cases.push_back({"a generic desktop with everything of drupd's in place",
                   {test::sync_reply(daemons_on), test::sync_reply(vesk_listing),
                    test::sync_reply(connected_provider)},
                   {},
                   {{C::UserDaemons, S::Ready},
                    {C::Vesk, S::Ready},
                    {C::Model, S::Ready},
                    {C::StatusSurface, S::NotInstalled}},
                   true,
                   "UserDaemons found, Vesk found, Model found, StatusSurface unavailable "
                   "(NotInstalled)"});
  // A failed read gives Missing. Three failures with the same text are logged once, not three
  // times.
  cases.push_back({"every read failing with one text",
                   {hang_up(), hang_up(), hang_up()},
                   {},
                   {{C::UserDaemons, S::Missing},
                    {C::Vesk, S::Missing},
                    {C::Model, S::Missing},
                    {C::StatusSurface, S::NotInstalled}},
                   false,
                   every_read});
  // Two different texts are joined by "; " in the order of the reads, and the one shared by the
  // last two reads appears once.
  cases.push_back(
      {"a refused read and two that fail alike",
       {test::error_reply(500, "internal-error", "drupd is busy"), hang_up(), hang_up()},
       {},
       {{C::UserDaemons, S::Missing},
        {C::Vesk, S::Missing},
        {C::Model, S::Missing},
        {C::StatusSurface, S::NotInstalled}},
       false,
       "drupd rejected request (HTTP 500): drupd is busy; " + every_read});
  cases.push_back({"an unconnected provider is a model, vesk-whisper is no daemon",
                   {test::sync_reply(daemons_off), test::sync_reply(vesk_whisper_only),
                    test::sync_reply(unconnected_provider)},
                   {},
                   {{C::UserDaemons, S::Missing},
                    {C::Vesk, S::Missing},
                    {C::Model, S::Ready},
                    {C::StatusSurface, S::NotInstalled}},
                   false,
                   "UserDaemons missing, Vesk missing, Model found, StatusSurface unavailable "
                   "(NotInstalled)"});
  // Two surfaces and two input methods are listed. The second surface turns NotInstalled into
  // ReadyAfterRelogin, and fcitx's Shadowed replaces the Missing that ibus would give. The result
  // puts the input method before the surface although a surface was listed first. Only the missing
  // model keeps the set-up incomplete, since a shadowed input method does not.
  cases.push_back(
      {"the desktop's components, the later of a kind counting",
       {test::sync_reply(daemons_on), test::sync_reply(vesk_listing), test::sync_reply(no_slots)},
       {surface(of(Kind::NotInstalled), "first"), input(of(Kind::NotSetUp)),
        surface(of(Kind::ActiveAfterLogin), "second"),
        input(DesktopComponentStatus::blocked(DesktopComponentBlock::Shadowed), "fcitx")},
       {{C::UserDaemons, S::Ready},
        {C::Vesk, S::Ready},
        {C::Model, S::Missing},
        {C::InputMethod, S::Shadowed},
        {C::StatusSurface, S::ReadyAfterRelogin}},
       false,
       "UserDaemons found, Vesk found, Model missing, InputMethod unavailable "
       "(Shadowed), StatusSurface found, after a re-login"});
  // IBus that KWin cannot start: still to be enabled, but nothing here can
  // enable it, so the set-up is complete without it.
  cases.push_back({"an input method this machine cannot set up",
                   {test::sync_reply(daemons_on), test::sync_reply(vesk_listing),
                    test::sync_reply(connected_provider)},
                   {{{"ibus", DesktopComponentKind::InputMethod},
                     of(Kind::NotRunning),
                     SetUpObstacle::KwinCannotStartIbus}},
                   {{C::UserDaemons, S::Ready},
                    {C::Vesk, S::Ready},
                    {C::Model, S::Ready},
                    {C::InputMethod, S::CannotSetUp},
                    {C::StatusSurface, S::NotInstalled}},
                   true,
                   "UserDaemons found, Vesk found, Model found, InputMethod missing, cannot be "
                   "set up here, StatusSurface unavailable (NotInstalled)"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps replies and requests of the case before it out of this one.
    drupd = std::make_unique<FakeDrupd>();
    SetupAssessment assessment = inspect(std::move(c.replies), c.components);
    EXPECT_EQ(assessment, c.expected);
    EXPECT_EQ(is_setup_complete(assessment), c.complete);
    // Only the newest message is compared, so lines logged earlier do not matter, but the
    // assessment line has to come last.
    EXPECT_EQ(test::logged_texts(G_LOG_LEVEL_MESSAGE).back(), "onboarding assessment: " + c.log);
  }
}

// Each request notes how many answers had gone out when it arrived. Reads made one after another
// give 0, 1, 2, whereas three sent at once would arrive with lower counts, such as 0, 0, 0.
TEST_F(SetupAssessmentTest, ReadsDrupdThenEachComponentOneAtATime) {
  std::atomic<std::size_t> answered{0};
  std::mutex mutex;
  std::vector<std::size_t> answered_at_arrival;
  drupd->on_request([&](const std::string&, std::size_t) {
    std::lock_guard lock(mutex);
    answered_at_arrival.push_back(answered.load());
  });
  drupd->on_answered([&](std::size_t) { ++answered; });
  inspect({test::sync_reply(daemons_on), test::sync_reply(vesk_listing),
           test::sync_reply(connected_provider)},
          {surface(of(Kind::Active), "a"), input(of(Kind::Active), "b"),
           surface(of(Kind::Active), "c")});
  const std::vector<std::string> requests = drupd->requests();
  // An assertion that stops the test, because the lines below index the three requests.
  ASSERT_EQ(requests.size(), 3u);
  // The space at the end closes the path, so a longer path or an added query would not match.
  EXPECT_TRUE(requests[0].starts_with("GET /v2/system-info ")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("GET /v2/drups ")) << requests[1];
  EXPECT_TRUE(requests[2].starts_with("GET /v2/connections?select=all&interface=content "))
      << requests[2];
  EXPECT_EQ(answered_at_arrival, (std::vector<std::size_t>{0, 1, 2}))
      << "each read waits for the answer before it";
  EXPECT_EQ(components->listings, 1);
  // Components are asked in the order listed, whatever their kind, and both surfaces are asked
  // although only the later one counts.
  EXPECT_EQ(components->asked, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(components->most_at_once, 1);
}

// Starts from an assessment that is complete and changes one entry at a time, so each answer
// depends on that component and status alone.
TEST(SetupRules, CompletenessByComponentAndStatus) {
  // The list is kept by hand: a status added to the enum has to be added here too, or its rules go
  // untested.
  const S all[] = {S::NotInstalled, S::Shadowed, S::TurnedOff,         S::Failed,  S::Incompatible,
                   S::Locked,       S::Ready,    S::ReadyAfterRelogin, S::Missing, S::CannotSetUp};
  const SetupAssessment ready = {
      {C::UserDaemons, S::Ready}, {C::Vesk, S::Ready}, {C::Model, S::Ready}};
  for (S status : all) {
    SCOPED_TRACE(debug_repr(status));
    const bool ready_enough = status == S::Ready || status == S::ReadyAfterRelogin;
    for (C component : {C::UserDaemons, C::Vesk, C::Model}) {
      SetupAssessment one = ready;
      // The component's enum value serves as the index, so the three entries of the ready
      // assessment must stay in the order of the enum, starting at its first value.
      one[static_cast<int>(component)].second = status;
      EXPECT_EQ(is_setup_complete(one), ready_enough) << debug_repr(component);
    }
    SetupAssessment with_input = ready;
    with_input.push_back({C::InputMethod, status});
    // An input method holds the set-up back only when it is NotInstalled, Incompatible or Missing.
    // Shadowed, TurnedOff, Locked, Failed and CannotSetUp let it pass, unlike for the three
    // components above.
    EXPECT_EQ(is_setup_complete(with_input),
              status != S::NotInstalled && status != S::Incompatible && status != S::Missing)
        << "InputMethod";
    SetupAssessment with_surface = ready;
    with_surface.push_back({C::StatusSurface, status});
    EXPECT_TRUE(is_setup_complete(with_surface)) << "StatusSurface";
  }
  // Completeness judges the entries that are there and does not demand that any be present.
  EXPECT_TRUE(is_setup_complete({})) << "an empty assessment";
}

TEST(SetupRules, DesktopStatusesReadAsComponentStatuses) {
  using B = DesktopComponentBlock;
  // NotRunning and NotSetUp both become Missing, so the two cannot be told apart afterwards. The
  // second loop below uses the same table again with an obstacle added.
  const std::pair<DesktopComponentStatus, S> cases[] = {
      {of(Kind::Active), S::Ready},
      {of(Kind::ActiveAfterLogin), S::ReadyAfterRelogin},
      {of(Kind::NotRunning), S::Missing},
      {of(Kind::NotSetUp), S::Missing},
      {DesktopComponentStatus::blocked(B::TurnedOff), S::TurnedOff},
      {DesktopComponentStatus::blocked(B::Locked), S::Locked},
      {DesktopComponentStatus::blocked(B::Shadowed), S::Shadowed},
      {DesktopComponentStatus::blocked(B::Unsupported), S::Incompatible},
      {of(Kind::Failed), S::Failed},
      {of(Kind::NotInstalled), S::NotInstalled},
  };
  for (const auto& [desktop, status] : cases) {
    SCOPED_TRACE(debug_repr(status));
    EXPECT_EQ(component_status_of(desktop), status);
    // No obstacle is set here, so the input method takes the plain status, just as the surface
    // does.
    SetupFacts facts;
    facts.input_method = desktop;
    facts.status_surface = desktop;
    EXPECT_EQ(derive_component_status(facts, C::InputMethod), SetupPair(C::InputMethod, status));
    EXPECT_EQ(derive_component_status(facts, C::StatusSurface),
              SetupPair(C::StatusSurface, status));
  }
  // Only an input method still to be enabled, or with another one chosen,
  // reads as one that cannot be: the wizard could mend neither.
  for (const auto& [desktop, status] : cases) {
    SCOPED_TRACE("cannot be set up: " + debug_repr(status));
    SetupFacts facts;
    facts.input_method = desktop;
    facts.input_method_obstacle = SetUpObstacle::HandWrittenXinputrc;
    // Missing comes from NotRunning and NotSetUp, Incompatible from Unsupported. The other rows
    // keep their status in spite of the obstacle; an Active input method, for one, stays Ready.
    const bool cannot = status == S::Missing || status == S::Incompatible;
    EXPECT_EQ(derive_component_status(facts, C::InputMethod),
              SetupPair(C::InputMethod, cannot ? S::CannotSetUp : status));
  }
  // Absence is treated differently for the two: without an input method there is no entry, without
  // a status surface there is one that says NotInstalled.
  SetupFacts none;
  none.status_surface = std::nullopt;
  EXPECT_EQ(derive_component_status(none, C::InputMethod), std::nullopt);
  EXPECT_EQ(derive_component_status(none, C::StatusSurface),
            SetupPair(C::StatusSurface, S::NotInstalled));
}

// Covers the texts and the lists derived from an assessment, and the choice of text for a backend
// error.
TEST(SetupRules, TextsOfAnAssessment) {
  const SetupAssessment assessment = {{C::UserDaemons, S::Ready},
                                      {C::Vesk, S::Missing},
                                      {C::Model, S::ReadyAfterRelogin},
                                      {C::InputMethod, S::Incompatible},
                                      {C::StatusSurface, S::Missing}};
  EXPECT_EQ(describe_assessment(assessment),
            "UserDaemons found, Vesk missing, Model found, after a re-login, InputMethod "
            "unavailable (Incompatible), StatusSurface missing");
  EXPECT_EQ(describe_assessment({}), "");
  // Only entries with the status Missing are listed. The Incompatible input method is left out,
  // and so is the model that will be ready after a re-login.
  EXPECT_EQ(missing_components(assessment), (std::vector<C>{C::Vesk, C::StatusSurface}));
  // An input method that cannot be set up here is not offered, but a run
  // that sets the others up still tries it.
  const SetupAssessment cannot = {
      {C::Vesk, S::Missing}, {C::InputMethod, S::CannotSetUp}, {C::StatusSurface, S::Ready}};
  EXPECT_EQ(missing_components(cannot), (std::vector<C>{C::Vesk}));
  EXPECT_EQ(components_to_set_up(cannot), (std::vector<C>{C::Vesk, C::InputMethod}));
  EXPECT_TRUE(has_component_that_cannot_be_set_up(cannot));
  // Incompatible alone does not count here; the check looks for CannotSetUp.
  EXPECT_FALSE(has_component_that_cannot_be_set_up(assessment));

  // The third argument is preferred to the message when it has any text. White space is cut from
  // its ends only, so the tab between the two words stays.
  EXPECT_EQ(backend_error_text(new_backend_error(BackendSurface::status,
                                                 "command exited with "
                                                 "status 1: boom",
                                                 "\n  boom\tcrash \n")),
            "boom\tcrash");
  // A third argument of nothing but white space counts as empty, and the message is used instead.
  EXPECT_EQ(
      backend_error_text(new_backend_error(BackendSurface::drup_inventory, "no drupd", " \n")),
      "no drupd");
}

} // namespace
} // namespace vesk
