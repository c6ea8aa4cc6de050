// Prints the account language and the user's languages as the real system
// source finds them on the system bus of DBUS_SYSTEM_BUS_ADDRESS, read by a
// process of its own as the program reads it.
#include "backends/user_languages.hpp"

#include <cstdio>
#include <string>

int main() {
  const vesk::SystemLanguageSource source(vesk::system_bus_connector());
  const std::optional<std::string> account = source.account_language();
  std::string languages;
  for (const std::string& code : vesk::collect_user_languages(source))
    languages += (languages.empty() ? "" : " ") + code;
  std::printf("account: %s\nlanguages: %s\n", account.value_or("<none>").c_str(),
              languages.c_str());
  return 0;
}
