// Reading the command line and starting the mode it names.
#include "app/entry_point.hpp"

#include "plans/plan_runner.hpp"
#include "platform-core/text.hpp"
#include "app/translation.hpp"

#include <cstdio>
#include <optional>
#include <vector>

namespace vesk {
namespace {

// Turns the arguments after the program name into one launch mode and acts on it. run_entry_point
// copies the arguments and hands them to read_launch_mode, which looks up each option here and
// gives either a mode or a UsageError. An error's message goes to standard error with status 1;
// otherwise the mode picks the application, a printed text or run_plan_command, whose result
// becomes the exit status.
std::optional<LaunchMode::Kind> option_kind(std::string_view argument) {
  using K = LaunchMode::Kind;
  if (argument == "-h" || argument == "--help")
    return K::Help;
  if (argument == "--version")
    return K::Version;
  if (argument == "--apply-plan")
    return K::ApplyPlan;
  if (argument == "--set-up")
    return K::SetUp;
  return std::nullopt;
}

void write_out(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

} // namespace

const std::string_view usage_text = "Usage: vesk-config [OPTION]\n"
                                    "\n"
                                    "Native configuration application for Vesk.\n"
                                    "\n"
                                    "  --version      print the version and exit\n"
                                    "  -h, --help     print this help and exit";

std::string version_text() {
  return "vesk-config " VESK_VERSION "\n";
}

std::string UsageError::message() const {
  switch (kind) {
  case Kind::UnknownOption:
    return "vesk-config: unknown option " + argument + "\n\n" + std::string(usage_text);
  case Kind::MissingPlan:
    return "vesk-config: " + argument + " requires a plan argument";
  case Kind::MoreThanOneOption:
    return "vesk-config: only one option may be specified\n\n" + std::string(usage_text);
  case Kind::NotUtf8:
    return "vesk-config: argument " + quote_literal(argument) + " is not valid UTF-8";
  }
  // Reached only if kind holds none of the enumerators, as the switch returns for each of them.
  return {};
}

vesk::expected<LaunchMode, UsageError> read_launch_mode(std::span<const std::string> arguments) {
  using K = UsageError::Kind;
  // A pass of its own before any option is read, so a malformed argument wins over an earlier
  // mistake: "--bogus" followed by invalid bytes gives NotUtf8, not UnknownOption.
  for (const std::string& argument : arguments)
    if (check_utf8(argument))
      return vesk::unexpected(UsageError{K::NotUtf8, argument});

  std::optional<LaunchMode> chosen;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto kind = option_kind(argument);
    if (!kind)
      return vesk::unexpected(UsageError{K::UnknownOption, argument});
    LaunchMode mode{*kind, {}};
    if (*kind == LaunchMode::Kind::ApplyPlan || *kind == LaunchMode::Kind::SetUp) {
      if (i + 1 == arguments.size())
        return vesk::unexpected(UsageError{K::MissingPlan, argument});
      // Advancing i consumes the plan, so it is never read as an option: "--apply-plan --help"
      // gives ApplyPlan with the plan "--help".
      mode.plan = arguments[++i];
    }
    // Tested after the option and its plan are read, so those errors come first: "--help
    // --apply-plan" reports MissingPlan, while "--help --version" reports MoreThanOneOption.
    if (chosen)
      return vesk::unexpected(UsageError{K::MoreThanOneOption, {}});
    chosen = std::move(mode);
  }
  // No arguments leave chosen empty, and the default LaunchMode is Run.
  return chosen.value_or(LaunchMode{});
}

int run_entry_point(int argc, char** argv, int (*run_application)()) {
  // With argc 0 there is no program name to skip; starting at argv + 1 would then put the start
  // past the end.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  init_translation();
  const auto mode = read_launch_mode(arguments);
  if (!mode) {
    write_out(stderr, mode.error().message() + "\n");
    return 1;
  }
  switch (mode->kind) {
  case LaunchMode::Kind::Run:
    return run_application();
  case LaunchMode::Kind::Help:
    write_out(stdout, std::string(usage_text) + "\n");
    return 0;
  case LaunchMode::Kind::Version:
    write_out(stdout, version_text());
    return 0;
  case LaunchMode::Kind::ApplyPlan:
    return run_plan_command(PlanMode::Apply, mode->plan);
  case LaunchMode::Kind::SetUp:
    return run_plan_command(PlanMode::SetUp, mode->plan);
  }
  return 1;
}

} // namespace vesk
