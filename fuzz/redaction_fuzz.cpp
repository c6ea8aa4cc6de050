// Any text through the report redaction, as one text and as the arguments
// of a command (one per line): what comes out is valid UTF-8, and a secret
// written after it on a line of its own, in the forms a report meets, never
// comes through.
#include "failures/redaction.hpp"
#include "platform-core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view planted = "Zq9Xw7";

void check(bool holds) {
  if (!holds)
    std::abort();
}

void check_text(const std::string& text) {
  check(!vesk::check_utf8(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      vesk::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const vesk::ReportIdentity identities[] = {
      {"/home/alice.smith", "alice", "lab-pc.example.org"},
      {"/home/jos\u00e9", "jos\u00e9", "build-host"},
  };
  for (const vesk::ReportIdentity& identity : identities) {
    check_text(vesk::redact_report_text_for(text, identity));

    if (text.find(planted) == std::string::npos) {
      const std::string secret(planted);
      for (const std::string& line :
           {"password=" + secret, "--password " + secret, R"({"api_key":")" + secret + "\"}",
            "token:" + secret, "Authorization: Bearer " + secret,
            R"(["login","--password",")" + secret + "\"]",
            "authorization:Macaroon root=\"" + secret + "\"",
            R"(Authorization: Digest username="u", response=")" + secret + "\"",
            "Proxy-Authorization: Negotiate x " + secret, "(token=" + secret + ")",
            R"({"password" : ")" + secret + "\"}", "MYSQL_PWD=" + secret, "?key=" + secret,
            "curl -u bob:" + secret,
            "-----BEGIN PRIVATE KEY-----\n" + secret + "\n-----END PRIVATE KEY-----"}) {
        const std::string out = vesk::redact_report_text_for(text + "\n" + line, identity);
        check_text(out);
        check(out.find(planted) == std::string::npos);
      }
    }

    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start))
      arguments.push_back(text.substr(start, end - start));
    arguments.push_back(text.substr(start));
    arguments.insert(arguments.end(), {"x", "--password", std::string(planted)});
    const std::vector<std::string> redacted =
        vesk::redact_report_arguments_for(arguments, identity);
    check(redacted.size() == arguments.size());
    for (const std::string& argument : redacted)
      check_text(argument);
    check(redacted.back() == "[redacted]");
  }
  return 0;
}
