// The page shown in place of the dictation settings.
#include "ui/settings_unavailable_page.hpp"

#include <glib/gi18n-lib.h>

#include <string>

namespace vesk {

// Sends one error two ways: to the log behind an untranslated prefix, and unchanged into the
// page's details under translated text.
StatusPage* build_settings_unavailable_page(std::string_view error) {
  const std::string text = "settings unavailable: " + std::string(error);
  // Passed as an argument, so that a percent sign in the error is not read as a format.
  g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING, "%s", text.c_str());
  StatusPage* page = status_page_new();
  set_status_page_content(page, _("Vesk Settings Unavailable"), _("Vesk Settings could not start."),
                          "dialog-error-symbolic");
  set_status_page_details(page, error);
  return page;
}

} // namespace vesk
