// The shell extension component and the diagnostics' view of the shell
// against a real GNOME Shell 43, headless on buses of the test's own, with
// the extension's copies in the shell's data directories.
#include "../kde/printers.hpp"
#include "gnome_shell_session.hpp"
#include "adapters/settings_file_backend.hpp"
#include "platform/gnome/shell_schema.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

using Kind = DesktopComponentStatus::Kind;
using Block = DesktopComponentBlock;
using SetUpResult = vesk::expected<void, DesktopComponentError>;

// enable_operation below is built from this string as the program starts. Objects at namespace
// scope in one source file are initialised in the order they are written, so this one has to stay
// first.
const std::string uuid = shell_extension_uuid;
// The text of the step that a refused set-up must name. It is compared character for character as
// part of the error, quotes and parentheses included.
const std::string enable_operation = "org.gnome.Shell.Extensions.EnableExtension(\"" + uuid + "\")";

// Builds the result expected when the shell accepts the call but cannot run the extension: a
// failed step of kind DBusCall with `message` as its reason. The test compares operation, reason
// and kind together.
SetUpResult shell_refused(const std::string& message) {
  return vesk::unexpected(
      DesktopComponentError::step_failed(enable_operation, message, FailedStepKind::DBusCall));
}

// Reads the list through a settings object of its own, so that the check rests on what is stored
// and not on what set_up() returned.
std::vector<std::string> enabled_extensions(const GnomeShellPlaces& places) {
  // The shell wrote the list from its own process: what the file holds now,
  // though the backend's change notice may still wait on the main context.
  settings_file_backend_catch_up(places.settings_backend);
  // The lookup hands over a reference, and the settings object takes one of its own, so this one
  // is given back right after. The source must hold org.gnome.shell: a failed lookup would give
  // null here.
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(places.schema_source, "org.gnome.shell", FALSE);
  Ref<GSettings> settings = adopt(g_settings_new_full(schema, places.settings_backend, nullptr));
  g_settings_schema_unref(schema);
  return test::get_list(settings, "enabled-extensions");
}

class RealGnomeShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp() also keeps the test body from running, so no session is made on a machine
    // without the packages. The sentence that names the missing package becomes the skip message.
    if (const std::optional<std::string> missing = test::GnomeShellSession::unavailable())
      GTEST_SKIP() << *missing;
  }
  test::PrivateContext context;
};

// Runs status, set_up and status again in a fresh session for each row. Set-up leaves the
// extension enabled even where it reports an error: a copy made for 3.38 under shell 43 is
// Unsupported before and after, the call returns "no reason given", and the list still holds the
// uuid once.
TEST_F(RealGnomeShellTest, TheExtensionsStatusAndSetUpFollowWhatTheShellReports) {
  const struct {
    const char* name;
    // Arranges the session before the shell starts.
    std::function<void(test::GnomeShellSession&)> before;
    // Arranges it after the shell started and loaded its extensions.
    std::function<void(test::GnomeShellSession&)> after_start;
    DesktopComponentStatus status;
    // A default SetUpResult is success, since it carries no value.
    SetUpResult set_up;
    DesktopComponentStatus status_after;
    bool enabled_after; // enabled-extensions then holds the extension
  } cases[] = {
      {"installed, not enabled",
       [](test::GnomeShellSession& s) { s.install_extension(uuid, {}); },
       {},
       DesktopComponentStatus::of(Kind::NotRunning),
       SetUpResult(),
       DesktopComponentStatus::of(Kind::Active),
       true},
      {"enabled at login",
       [](test::GnomeShellSession& s) {
         s.install_extension(uuid, {});
         // Has to be written before the shell starts. start_shell() adds its animation setting to
         // this same file and keeps the group written here.
         test::write_file(s.settings_keyfile(),
                          "[org/gnome/shell]\nenabled-extensions=['" + uuid + "']\n");
       },
       {},
       DesktopComponentStatus::of(Kind::Active),
       SetUpResult(),
       DesktopComponentStatus::of(Kind::Active),
       true},
      {"an extension that fails to start",
       [](test::GnomeShellSession& s) {
         // enable() throws only once the shell enables the extension. Not being listed yet, it is
         // NotRunning at first; set_up() then triggers the throw, gets its text back, and the
         // status turns to Failed.
         s.install_extension(uuid, {{"43"}, "throw new Error('no dictation service here');"});
       },
       {},
       DesktopComponentStatus::of(Kind::NotRunning),
       shell_refused("gnome-shell could not run " + uuid + ": no dictation service here"),
       DesktopComponentStatus::of(Kind::Failed),
       true},
      {"made for another shell",
       [](test::GnomeShellSession& s) {
         s.install_extension(uuid, {{"3.38"}, ""});
       },
       {},
       DesktopComponentStatus::blocked(Block::Unsupported),
       shell_refused("gnome-shell could not run " + uuid + ": no reason given"),
       DesktopComponentStatus::blocked(Block::Unsupported),
       true},
      {"a user copy over the system copy",
       [](test::GnomeShellSession& s) {
         s.install_extension(uuid, {});
         // The `true` puts this copy under the user's data directory, beside the system copy of
         // the same uuid. Enabling succeeds but cannot change which copy wins, so the status stays
         // Shadowed.
         s.install_extension(uuid, {}, true);
       },
       {},
       DesktopComponentStatus::blocked(Block::Shadowed),
       SetUpResult(),
       DesktopComponentStatus::blocked(Block::Shadowed),
       true},
      {"installed after the shell started",
       {},
       [](test::GnomeShellSession& s) { s.install_extension(uuid, {}); },
       DesktopComponentStatus::of(Kind::NotSetUp),
       SetUpResult(),
       DesktopComponentStatus::of(Kind::ActiveAfterLogin),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // HasFailure() covers the whole test, not one row. Remembering it here ties the shell's log to
    // the row that brought the first failure; after that, later rows add no log.
    const bool failed_before = HasFailure();
    // Made inside the loop, so that its destructor ends this row's shell and buses before the next
    // row starts.
    test::GnomeShellSession session;
    // A row may leave either step empty, and calling an empty std::function throws.
    if (c.before)
      c.before(session);
    // Returns once the shell has loaded what was installed before. A copy written by after_start
    // is therefore new to the running shell, which is why that row ends in ActiveAfterLogin.
    session.start_shell();
    if (c.after_start)
      c.after_start(session);
    const GnomeShellPlaces places = session.places();
    GnomeComponents components(places, GnomeComponents::default_start_timeout,
                               retain(session.bus()));
    EXPECT_EQ(test::block_on(components.status(uuid)), c.status);
    EXPECT_EQ(test::block_on(components.set_up(uuid)), c.set_up);
    EXPECT_EQ(test::block_on(components.status(uuid)), c.status_after);
    const std::vector<std::string> enabled = enabled_extensions(places);
    // Counts the entries instead of looking for one, so that a uuid listed twice fails as well.
    EXPECT_EQ(std::count(enabled.begin(), enabled.end(), uuid), c.enabled_after ? 1 : 0)
        << testing::PrintToString(enabled);
    if (!failed_before && HasFailure())
      ADD_FAILURE() << "the shell logged:\n" << session.log();
  }
}

TEST_F(RealGnomeShellTest, TheDiagnosticsReadTheShellsVersionAndTheExtensionsState) {
  test::GnomeShellSession session;
  session.install_extension(uuid, {{"43"}, "throw new Error('no dictation service here');"});
  // Enabled before the start, so the shell has already run enable() and kept its error when the
  // diagnostics ask.
  test::write_file(session.settings_keyfile(),
                   "[org/gnome/shell]\nenabled-extensions=['" + uuid + "']\n");
  session.start_shell();
  const std::optional<std::string> version = read_gnome_shell_version(session.bus());
  // Fatal, because the next line dereferences the version.
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("43.")) << *version;
  // The origin is OtherSystemCopy because the session installs into a system data directory of its
  // own.
  EXPECT_EQ(inspect_shell_extension(uuid, session.bus(), session.places()),
            ExtensionReport::known("error", "no dictation service here",
                                   ExtensionOrigin::OtherSystemCopy));
  // An extension that was not installed gives a report of its own kind, not an error state.
  EXPECT_EQ(inspect_shell_extension("unknown@vesk-tests", session.bus(), session.places()),
            ExtensionReport::unlisted());
}

} // namespace
} // namespace vesk
