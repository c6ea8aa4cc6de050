// The system's language source over GLib's locale names and AccountsService.
#include "backends/user_languages.hpp"

#include "freedesktop/dbus_call.hpp"

#include <algorithm>
#include <chrono>

namespace vesk {
namespace {

constexpr const char* kAccountsName = "org.freedesktop.Accounts";
constexpr const char* kAccountsPath = "/org/freedesktop/Accounts";
constexpr const char* kAccountsInterface = "org.freedesktop.Accounts";
constexpr const char* kUserInterface = "org.freedesktop.Accounts.User";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// Each of the two calls waits at most this long, so one lookup takes about
// two seconds at worst.
constexpr std::chrono::milliseconds kAccountsTimeout{1000};

} // namespace

SystemBusConnector system_bus_connector() {
  return []() -> Ref<GDBusConnection> {
    // The error is of no use to anyone: no bus simply means no account language.
    return adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
  };
}

SystemLanguageSource::SystemLanguageSource(SystemBusConnector connect_system_bus)
    : connect_system_bus_(std::move(connect_system_bus)) {}

std::vector<std::string> SystemLanguageSource::locale_language_names() const {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name; ++name)
    names.emplace_back(*name);
  return names;
}

std::optional<std::string> SystemLanguageSource::account_language() const {
  const Ref<GDBusConnection> bus = connect_system_bus_ ? connect_system_bus_() : nullptr;
  if (!bus)
    return std::nullopt;
  const char* user = g_get_user_name();
  if (!user || !g_utf8_validate(user, -1, nullptr))
    return std::nullopt;

  auto found =
      call_method_sync(bus, kAccountsName, kAccountsPath, kAccountsInterface, "FindUserByName",
                       g_variant_new("(s)", user), "(o)", kAccountsTimeout);
  if (!found)
    return std::nullopt;
  const char* path = nullptr;
  g_variant_get(found->get(), "(&o)", &path);

  auto language =
      call_method_sync(bus, kAccountsName, path, kPropertiesInterface, "Get",
                       g_variant_new("(ss)", kUserInterface, "Language"), "(v)", kAccountsTimeout);
  if (!language)
    return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(language->get(), "(v)", &inner);
  const Ref<GVariant> value = adopt(inner);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    return std::nullopt;
  std::string text = g_variant_get_string(value, nullptr);
  if (text.empty())
    return std::nullopt;
  return text;
}

std::vector<std::string> collect_user_languages(const LanguageSource& source) {
  std::vector<std::string> codes;
  for (const std::string& name : source.locale_language_names()) {
    std::optional<std::string> code = language_code_from_tag(name);
    if (code && std::find(codes.begin(), codes.end(), *code) == codes.end())
      codes.push_back(std::move(*code));
  }
  if (codes.empty()) {
    if (std::optional<std::string> tag = source.account_language())
      if (std::optional<std::string> code = language_code_from_tag(*tag))
        codes.push_back(std::move(*code));
  }
  if (codes.empty())
    codes.emplace_back("en");
  return codes;
}

} // namespace vesk
