// The account language against the real AccountsService on a system bus of
// the test's own, its users' files in a directory of the test's: read by a
// process of its own as the program reads it, for a user the service knows
// and for one it does not.
#include "bus_fixtures.hpp"
#include "child_process.hpp"
#include "needs_root.hpp"
#include "test_support.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

constexpr const char* accounts_service = "org.freedesktop.Accounts";
const std::filesystem::path accounts_state_dir = "/var/lib/AccountsService";

// A user id that the machine's user database does not hold: GLib names
// such a user "somebody", and AccountsService knows no such user. The bus
// gives it a name of its own ("stranger-48213") so that it may connect.
constexpr int stranger_uid = 48213;

class RealAccountsServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::system_service_installed(accounts_service))
      GTEST_SKIP() << "AccountsService is not installed (package accountsservice)";
    if (!test::PrivateSystemBus::available())
      GTEST_SKIP()
          << "a system bus of the test's own needs a mount namespace (unshare), which this machine "
             "refuses this user";
    if (getpwuid(getuid()) == nullptr || getpwuid(stranger_uid) != nullptr)
      GTEST_SKIP() << "the user database does not hold this user, or holds the stranger";
    bus.emplace(std::vector<std::string>{accounts_service},
                std::vector<std::filesystem::path>{accounts_state_dir},
                std::vector<int>{stranger_uid});
  }

  // The file in which the service keeps what it knows of `user` beyond the
  // user database, as the service's own SetLanguage writes it.
  void write_user_file(const std::string& user, const std::string& content) const {
    test::write_file(bus->private_dir(accounts_state_dir) / "users" / user, content);
  }

  // `program` run with the system bus of the test in its environment; as
  // `uid` when given, starting in a directory that user can enter.
  test::ChildRun run_on_bus(std::vector<std::string> program, std::optional<int> uid) const {
    std::vector<std::string> argv;
    if (uid)
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid),
              "--regid=" + std::to_string(*uid), "--clear-groups", "--"};
    argv.insert(argv.end(), program.begin(), program.end());
    return test::run_child(argv, {.env = {{"DBUS_SYSTEM_BUS_ADDRESS", bus->address()},
                                          {"LANG", "C.UTF-8"},
                                          {"LANGUAGE", std::nullopt},
                                          {"LC_ALL", std::nullopt},
                                          {"LC_MESSAGES", std::nullopt}},
                                  .working_directory = programs.path()});
  }

  // The language lookup's lines, from a process that takes the system bus
  // from its environment, as the program does: a copy of the helper that
  // the stranger can reach wherever the build tree lives.
  test::ChildRun look_up(std::optional<int> uid = std::nullopt) const {
    return run_on_bus({language_helper.string()}, uid);
  }

  test::OpenTempDir programs{"vesk-language"};
  std::filesystem::path language_helper =
      programs.stage_program(test::build_program("VESK_LANGUAGE_HELPER"));
  std::optional<test::PrivateSystemBus> bus;
};

TEST_F(RealAccountsServiceTest, TheLanguageTheServiceKeepsForTheUserStandsInForTheLocale) {
  const struct {
    const char* name;
    std::optional<std::string> user_file;
    const char* expected;
  } cases[] = {
      {"a language kept", "[User]\nLanguage=de_DE.UTF-8\nXSession=\n",
       "account: de_DE.UTF-8\nlanguages: de_DE\n"},
      {"a file without a language", "[User]\nSystemAccount=false\n",
       "account: <none>\nlanguages: en\n"},
      {"no file at all", std::nullopt, "account: <none>\nlanguages: en\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service reads a user's file when it first meets the user, so each
    // case has a service of its own.
    bus.reset();
    bus.emplace(std::vector<std::string>{accounts_service},
                std::vector<std::filesystem::path>{accounts_state_dir});
    if (c.user_file)
      write_user_file(g_get_user_name(), *c.user_file);
    const test::ChildRun run = look_up();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
  }
}

TEST_F(RealAccountsServiceTest, AUserTheServiceDoesNotKnowHasNoLanguage) {
  SKIP_UNLESS_ROOT("it runs a program as a user the machine does not know");
  write_user_file(g_get_user_name(), "[User]\nLanguage=de_DE.UTF-8\n");
  const test::ChildRun run = look_up(stranger_uid);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "account: <none>\nlanguages: en\n");
  // The stranger reached the service, which refused to know it; the user
  // it knows still has its language.
  const test::ChildRun asked =
      run_on_bus({"/usr/bin/gdbus", "call", "--system", "--dest", accounts_service, "--object-path",
                  "/org/freedesktop/Accounts", "--method",
                  "org.freedesktop.Accounts.FindUserByName", "somebody"},
                 stranger_uid);
  EXPECT_NE(asked.err.find("Failed to look up user with name somebody"), std::string::npos)
      << asked.err;
  EXPECT_EQ(look_up().out, "account: de_DE.UTF-8\nlanguages: de_DE\n");
}

} // namespace
} // namespace vesk
