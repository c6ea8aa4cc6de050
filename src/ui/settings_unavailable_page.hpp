// The General tab's page when the dictation settings cannot be read.
#pragma once

#include "ui/status_page.hpp"

#include <string_view>

namespace vesk {

// Logs the warning "settings unavailable: {error}" and gives a new page
// (floating) titled "Vesk Settings Unavailable", described "Vesk Settings
// could not start.", with the icon "dialog-error-symbolic" and `error` under
// "Details". Main thread.
StatusPage* build_settings_unavailable_page(std::string_view error);

} // namespace vesk
