// The address of an issue report: the project's new-issue form with the
// diagnostics report filled in, or with a request to paste it when the
// report would make the address too long for a browser to take.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// The longest address that is opened with the report in it; from this many
// bytes plus one the report goes through the clipboard instead.
inline constexpr std::size_t max_issue_address_bytes = 7500;

// `text` form-encoded byte by byte over its UTF-8: ASCII letters, digits and
// "-", ".", "_", "~" unchanged, a space as "+", every other byte as "%XX"
// (upper-case hexadecimal). Pure.
std::string form_encode(std::string_view text);

// The new-issue address (with its "template=report.yml" query), then
// "&diagnostics=" and `text` form-encoded. Pure.
std::string build_issue_url(std::string_view text);

struct IssueReportPlan {
  std::string address;
  // The report is too long for the address: it goes on the clipboard, and
  // the address asks for it to be pasted.
  bool through_clipboard = false;

  bool operator==(const IssueReportPlan&) const = default;
};

// The address with `report` in it while that stays within
// max_issue_address_bytes; otherwise the address with the (translated)
// text "Paste the diagnostics report from your clipboard here." and
// through_clipboard set. Pure.
IssueReportPlan plan_issue_report(std::string_view report);

} // namespace vesk
