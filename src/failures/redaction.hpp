// Redaction of texts that are shown, copied or pasted into a public report.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Masks the value of every key=value word whose key names a secret as
// "[redacted]" and writes the home directory as "~". Takes valid UTF-8;
// cannot fail. Any thread (the home directory is read once per process).
std::string redact_report_text(std::string_view text);

// The same with an explicit home text (no trailing "/"); for tests.
std::string redact_report_text_with_home(std::string_view text, std::string_view home);

} // namespace vesk
