// The user's languages: codes from locale tags, the merge with the account
// language, and the AccountsService lookup against a scripted service.
#include "async/async.hpp"
#include "backends/user_languages.hpp"
#include "bus_fixtures.hpp"
#include "child_process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Codes = std::vector<std::string>;

TEST(LanguageTags, GiveTheirLanguageCode) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"pt-br", "pt_BR"},
      {"EN_us", "en_US"},
      {"fil_PH", "fil_PH"},
      {"es_419", "es_419"},
      {"en_", "en"},
      {"ru-", "ru"},
      {"e_US", std::nullopt},
      {"zh_Hant_TW", "zh_HANT_TW"},
      {"de_DE@euro", "de_DE"},
      {"sr_RS@latin", "sr_RS"},
      {"en_US.UTF-8", "en_US"},
      {"de.UTF-8@euro", "de"},
      {"de", "de"},
      {"haw", "haw"},
      {"deut", std::nullopt},
      {"d1_DE", std::nullopt},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
      {"ü_DE", std::nullopt},
      {"de_ß-x", "de_ß-X"},
  };
  for (const auto& [tag, code] : cases) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(language_code_from_tag(tag), code);
  }
  EXPECT_EQ(language_part_of_tag("pt_BR.UTF-8"), "pt");
  EXPECT_EQ(language_part_of_tag("zh_Hant_TW"), "zh");
  EXPECT_EQ(language_part_of_tag("C"), std::nullopt);
}

// A source with scripted answers that counts the account lookups.
class ScriptedSource final : public LanguageSource {
public:
  ScriptedSource(Codes names, std::optional<std::string> account)
      : names_(std::move(names)), account_(std::move(account)) {}
  Codes locale_language_names() const override { return names_; }
  std::optional<std::string> account_language() const override {
    ++asked_;
    return account_;
  }
  int asked() const { return asked_; }

private:
  Codes names_;
  std::optional<std::string> account_;
  mutable int asked_ = 0;
};

TEST(UserLanguages, TakeTheLocaleThenTheAccountThenEnglish) {
  const struct {
    Codes names;
    std::optional<std::string> account;
    Codes expected;
    int asked;
  } cases[] = {
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, "sv_SE", {"en_US", "en"}, 0},
      {{"de_DE@euro", "de_DE", "de@euro", "de", "C"}, std::nullopt, {"de_DE", "de"}, 0},
      {{"C", "C.UTF-8", "POSIX"}, "sv_SE", {"sv_SE"}, 1},
      {{"C"}, std::nullopt, {"en"}, 1},
      {{"C"}, "C.UTF-8", {"en"}, 1},
      {{}, "pt-br", {"pt_BR"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    const ScriptedSource source(c.names, c.account);
    EXPECT_EQ(collect_user_languages(source), c.expected);
    EXPECT_EQ(source.asked(), c.asked);
  }
}

// A session whose only locale is C: the account decides.
class AccountOnlySource final : public LanguageSource {
public:
  explicit AccountOnlySource(const LanguageSource& account) : account_(account) {}
  Codes locale_language_names() const override { return {"C"}; }
  std::optional<std::string> account_language() const override {
    return account_.account_language();
  }

private:
  const LanguageSource& account_;
};

std::vector<std::string> fake_accounts_argv() {
  return test::python_script_argv("tests/backends/fake_accounts.py");
}

// A connector to the test's bus standing in for the system bus.
SystemBusConnector connector_to(std::string address) {
  return [address]() -> Ref<GDBusConnection> {
    return adopt(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
  };
}

// A private bus with the scripted AccountsService on it.
class AccountsServiceTest : public ::testing::Test {
protected:
  test::PrivateBus bus;
  test::ScriptedService accounts{fake_accounts_argv(),
                                 {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}};
  SystemLanguageSource source{connector_to(bus.address())};

  std::string find_call() const {
    return "FindUserByName /org/freedesktop/Accounts org.freedesktop.Accounts ('" +
           std::string(g_get_user_name()) + "',)";
  }
  static std::string get_call() {
    return "Get /org/freedesktop/Accounts/User" + std::to_string(getuid()) +
           " org.freedesktop.DBus.Properties ('org.freedesktop.Accounts.User', 'Language')";
  }
};

TEST_F(AccountsServiceTest, FindsTheUserThenReadsItsLanguage) {
  EXPECT_EQ(source.account_language(), "sv_SE");
  EXPECT_EQ(accounts.command("calls"), find_call() + " | " + get_call());
  ASSERT_EQ(accounts.command("language de_AT.UTF-8"), "ok");
  EXPECT_EQ(collect_user_languages(AccountOnlySource(source)), Codes{"de_AT"});
}

TEST_F(AccountsServiceTest, EveryFailureGivesNoLanguage) {
  const struct {
    const char* mode;
    bool reads_language; // whether Get follows the lookup
  } cases[] = {
      {"unknown-user", false}, {"stall", false}, {"wrong-type", false},
      {"non-string", true},    {"empty", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(accounts.command(std::string("mode ") + c.mode), "ok");
    // A stalled service never answers: the lookup's return shows that its
    // own call time-out ended the wait, not a reply.
    EXPECT_EQ(source.account_language(), std::nullopt);
    EXPECT_EQ(accounts.command("calls"),
              c.reads_language ? find_call() + " | " + get_call() : find_call());
  }
}

TEST_F(AccountsServiceTest, ALocaleWithALanguageAsksNothing) {
  test::ScopedEnv language("LANGUAGE", std::nullopt);
  test::ScopedEnv all("LC_ALL", std::nullopt);
  test::ScopedEnv messages("LC_MESSAGES", std::nullopt);
  // GLib reads the variable itself, so no installed locale is needed.
  test::ScopedEnv lang("LANG", "de_DE.UTF-8");
  EXPECT_EQ(collect_user_languages(source), (Codes{"de_DE", "de"}));
  EXPECT_EQ(accounts.command("calls"), "none");
}

TEST(AccountLanguage, NoBusGivesNothing) {
  const SystemLanguageSource unconnected([] { return Ref<GDBusConnection>(); });
  EXPECT_EQ(unconnected.account_language(), std::nullopt);
  // The harness's system bus address leads nowhere.
  EXPECT_FALSE(system_bus_connector()());
  EXPECT_EQ(SystemLanguageSource(system_bus_connector()).account_language(), std::nullopt);
}

TEST(AccountLanguage, TheSystemBusConnectorUsesTheSystemBusAddress) {
  test::PrivateBus bus;
  test::ScriptedService accounts(fake_accounts_argv(),
                                 {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
  // The address as a fresh process sees it in its environment.
  const test::ChildRun run =
      test::run_child({test::build_program("VESK_LANGUAGE_HELPER")},
                      {.env = {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}, {"LANG", "C.UTF-8"}}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "account: sv_SE\nlanguages: sv_SE\n");
}

// A system bus that takes the connection and never says a word: GLib's own
// connection would wait in its authentication for ever. The connector gives
// up at its time-out, on the system bus's address as on any other, and the
// languages fall back to English.
TEST(AccountLanguage, ASystemBusThatNeverAnswersGivesNothingAtTheConnectTimeout) {
  test::MuteBus mute;
  EXPECT_FALSE(connect_to_bus(mute.address(), 50ms));
  test::ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", mute.address());
  const SystemLanguageSource source(system_bus_connector(50ms), 50ms);
  EXPECT_EQ(source.account_language(), std::nullopt);
  EXPECT_EQ(collect_user_languages(AccountOnlySource(source)), Codes{"en"});
  // The connector left the calling thread's context as it found it.
  EXPECT_EQ(g_main_context_get_thread_default(), nullptr);
}

TEST(AccountLanguage, AStalledLookupLeavesTheMainLoopRunning) {
  test::PrivateBus bus;
  test::ScriptedService accounts(fake_accounts_argv(),
                                 {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
  ASSERT_EQ(accounts.command("mode stall"), "ok");
  test::PrivateContext context;

  test::LoopTicker ticker(context.get());

  std::optional<vesk::expected<Codes, ThreadJobError>> languages;
  TaskScope scope;
  scope.spawn([](std::string address, decltype(languages)* out) -> Task<void> {
    auto job = [address = std::move(address)] {
      const SystemLanguageSource system(connector_to(address));
      return collect_user_languages(AccountOnlySource(system));
    };
    out->emplace(co_await run_in_thread(std::move(job)));
  }(bus.address(), &languages));
  // The timer fires on while the lookup waits for the stalled service.
  EXPECT_TRUE(test::iterate_until([&] { return ticker.ticks() >= 3 && !languages; }))
      << "the main loop stood still while the lookup waited";
  ASSERT_TRUE(test::iterate_until([&] { return languages.has_value(); }));
  ticker.stop();

  ASSERT_TRUE(*languages);
  EXPECT_EQ(**languages, Codes{"en"});
}

} // namespace
} // namespace vesk
