// The Model tab's small shared rules: the widget name of a setting row and
// how an entry row's text becomes a typed value. Pure; any thread.
#pragma once

#include "backends/modelctl_outputs.hpp"

#include <string>
#include <string_view>

namespace vesk {

// "vesk-setting-" and the key with every "." replaced by "-"
// ("ws.unix-socket" gives "vesk-setting-ws-unix-socket").
std::string build_setting_widget_name(std::string_view key);

// The value an entry row hands to the apply flow. A text row's text is a
// Text exactly as typed. A number row's text, trimmed of white space, is an
// Integer when it is an optional sign and decimal digits that fit in 64
// bits, else a Float when it is a floating-point literal (digits with an
// optional fraction or a fraction alone, an optional exponent, or the words
// inf, infinity and nan in any case, each with an optional sign), else the
// Text as typed: whether the value suits the setting is the plan's business.
ConfigValue parse_entry_value(bool numeric, std::string_view text);

} // namespace vesk
