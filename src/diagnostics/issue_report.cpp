// The issue report's address and its form encoding.
#include "diagnostics/issue_report.hpp"

#include "platform-core/product.hpp"

#include <glib/gi18n-lib.h>

namespace vesk {

// The report is encoded into the query of a fixed address, and the length of the finished address
// then decides whether it is used or replaced by one that carries a short request to paste.
std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      // Shifting the unsigned byte gives an index from 0 to 15; a negative char would index
      // outside the table.
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0x0f];
    }
  }
  return encoded;
}

std::string build_issue_url(std::string_view text) {
  return std::string(issue_address) + "&diagnostics=" + form_encode(text);
}

IssueReportPlan plan_issue_report(std::string_view report) {
  std::string address = build_issue_url(report);
  // Measured after encoding, where one byte can become three: 2,500 line breaks alone fill 7,500
  // bytes.
  if (address.size() <= max_issue_address_bytes)
    return {std::move(address), false};
  return {build_issue_url(_("Paste the diagnostics report from your clipboard here.")), true};
}

} // namespace vesk
