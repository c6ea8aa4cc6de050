// Finding the catalogue directory of the text domain and binding it.
#include "app/translation.hpp"

#include <glib.h>
#include <libintl.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk {
namespace {

std::vector<std::filesystem::path> data_directories() {
  std::vector<std::filesystem::path> dirs;
  const char* own = g_getenv("VESK_CONFIG_LOCALEDIR");
  if (own && *own && g_utf8_validate(own, -1, nullptr))
    dirs.emplace_back(own);
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    dirs.emplace_back(*dir);
  return dirs;
}

bool holds_catalogue(const std::filesystem::path& locale_dir, const char* const* languages) {
  for (const char* const* language = languages; *language; ++language) {
    if (std::strcmp(*language, "C") == 0 || std::strcmp(*language, "POSIX") == 0)
      continue;
    std::error_code ignored;
    const auto mo = locale_dir / *language / "LC_MESSAGES" / GETTEXT_PACKAGE ".mo";
    if (std::filesystem::is_regular_file(mo, ignored))
      return true;
  }
  return false;
}

} // namespace

void init_translation() {
  std::setlocale(LC_MESSAGES, "");
  // The user's languages as gettext reads them: LANGUAGE, LC_ALL,
  // LC_MESSAGES, LANG, each with its less specific variants.
  const char* const* languages = g_get_language_names_with_category("LC_MESSAGES");
  for (const auto& dir : data_directories()) {
    const auto locale_dir = dir / "locale";
    if (holds_catalogue(locale_dir, languages)) {
      bindtextdomain(GETTEXT_PACKAGE, locale_dir.c_str());
      break;
    }
  }
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
  textdomain(GETTEXT_PACKAGE);
}

} // namespace vesk
