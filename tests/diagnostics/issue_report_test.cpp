// The issue report's address: the form encoding byte by byte, and the
// 7500-byte bound between an address with the report in it and one that
// asks for the report from the clipboard.
#include "platform-core/product.hpp"
#include "diagnostics/issue_report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(IssueReport, FormEncodingKeepsOnlyTheUnreservedCharacters) {
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"azAZ09", "azAZ09"},
      {"-._~", "-._~"},
      {"a b", "a+b"},
      {"/", "%2F"},
      {"é", "%C3%A9"},
      {"+", "%2B"},
      {"%&=?#", "%25%26%3D%3F%23"},
      {"line\nnext\r\t", "line%0Anext%0D%09"},
      {std::string("\x1f\x7f\xff", 3), "%1F%7F%FF"},
      {"Vesk Settings 0.3.3\n    OS  Debian, kernel 6.1", "Vesk+Settings+0.3.3%0A++++OS++Debian%2C+"
                                                          "kernel+6.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(form_encode(c.text), c.encoded);
  }
}

TEST(IssueReport, AddressIsTheReportFormWithTheDiagnosticsField) {
  const std::string base = issue_address;
  ASSERT_TRUE(base.ends_with("?template=report.yml"));
  EXPECT_EQ(build_issue_url("a b/é~"), base + "&diagnostics=a+b%2F%C3%A9~");
  EXPECT_EQ(build_issue_url(""), base + "&diagnostics=");
}

TEST(IssueReport, AReportThatMakesTheAddressTooLongGoesThroughTheClipboard) {
  const std::size_t prefix = build_issue_url("").size();
  const std::string placeholder =
      build_issue_url("Paste the diagnostics report from your clipboard here.");
  const struct {
    std::string report;
    bool through_clipboard;
  } cases[] = {
      {std::string(7500 - prefix, 'a'), false},
      {std::string(7501 - prefix, 'a'), true},
      // Encoding counts: a space stays one byte, a slash takes three.
      {std::string(7500 - prefix, ' '), false},
      {std::string((7500 - prefix) / 3, '/'), false},
      {std::string((7500 - prefix) / 3 + 1, '/'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report.size());
    const IssueReportPlan plan = plan_issue_report(c.report);
    EXPECT_EQ(plan.through_clipboard, c.through_clipboard);
    if (c.through_clipboard) {
      EXPECT_EQ(plan.address, placeholder);
    } else {
      EXPECT_EQ(plan.address, build_issue_url(c.report));
      EXPECT_LE(plan.address.size(), 7500u);
    }
  }
}

} // namespace
} // namespace vesk
