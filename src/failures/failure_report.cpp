// The failure details formatter and the small text transforms of reports.
#include "failures/failure_report.hpp"

#include "platform-core/text.hpp"
#include "failures/redaction.hpp"

#include <glib/gi18n-lib.h>

#include <fmt/format.h>

namespace vesk {
namespace {

template <class... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };

void append_command(std::string& out, const FailedCommand& command, std::string_view message) {
  out += fmt::format("{} {}\n", _("Executable:"), redact_report_text(command.executable));
  out += _("Arguments:");
  if (command.arguments.empty())
    out += " -";
  for (const std::string& argument : redact_report_arguments(command.arguments)) {
    out += ' ';
    out += argument;
  }
  out += '\n';
  out += fmt::format("{} {}\n", _("Exit status:"),
                     command.exit_status ? std::to_string(*command.exit_status) : "-");
  const std::string_view error = trim_white_space(command.standard_error);
  if (!error.empty() && error != trim_white_space(message))
    out +=
        fmt::format("{}\n{}\n", _("Standard error:"), redact_report_text(command.standard_error));
}

} // namespace

std::string format_failure_details(const std::optional<FailedOperation>& step,
                                   std::string_view message) {
  std::string out;
  if (step) {
    std::visit(Overloaded{
                   [&](const FailedCommand& command) { append_command(out, command, message); },
                   [&](const FailedRequest& request) {
                     out +=
                         fmt::format("{} {}\n", _("Request:"), redact_report_text(request.request));
                     if (request.status)
                       out += fmt::format("{} {}\n", _("HTTP status:"), *request.status);
                   },
                   [&](const FailedDBusCall& call) {
                     out += fmt::format("{} {}\n", _("D-Bus call:"), redact_report_text(call.call));
                   },
                   [&](const FailedSetting& setting) {
                     out +=
                         fmt::format("{} {}\n", _("Setting:"), redact_report_text(setting.setting));
                   },
               },
               *step);
  }
  const std::string redacted = redact_report_text(message);
  out += _("Message:");
  out += redacted.find('\n') != std::string::npos ? '\n' : ' ';
  out += redacted;
  return out;
}

std::string indent_continuation_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\n')
      out += "    ";
  }
  return out;
}

} // namespace vesk
