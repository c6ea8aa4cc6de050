// Encoding a privileged plan, running pkexec on it and reading its answer.
#include "adapters/privileged_exchange.hpp"

#include "adapters/subprocess_command_runner.hpp"
#include "plans/plan_records.hpp"
#include "platform-core/text.hpp"

#include <cstdio>
#include <utility>

namespace vesk {
namespace {

constexpr std::string_view store_prefix = "vesk-config: store: ";
constexpr std::string_view pkexec_program = "pkexec";
// polkit's closing note on a refusal it logged; pkexec's 127 with it is
// reported as a failure rather than as a denial.
constexpr std::string_view incident_reported = "This incident has been reported.";

PlanOutcome fail(ApplyError error, std::vector<PlanResult> completed = {}) {
  return vesk::unexpected(PlanFailure{std::move(error), std::move(completed)});
}

// What pkexec's end means, once it has ended with a status other than 0 (or
// by a signal). `arguments` name pkexec's run in every failure.
PlanOutcome interpret_failed_run(std::vector<std::string> arguments, const CommandError& error) {
  const std::optional<std::int32_t> code = error.code();
  const std::string& err = error.stderr();
  const std::string& out = error.stdout();
  if (code == 126)
    return fail(ApplyError::cancelled());
  if (code == 127) {
    if (err.find(incident_reported) != std::string::npos)
      return fail(new_command_failure(std::string(pkexec_program), std::move(arguments), code, err,
                                      privileged_failure_text(err, out)));
    return fail(ApplyError::authorization_denied(command_failure_from_output(
        std::string(pkexec_program), std::move(arguments), code, err, "authorization denied")));
  }
  auto results = parse_plan_results(out);
  if (!results)
    return fail(new_command_failure(std::string(pkexec_program), std::move(arguments), code, err,
                                    privileged_failure_text(err, out)));
  std::vector<PlanResult> completed = std::move(*results);
  if (completed.empty() || completed.back().exit_status == 0) {
    if (!completed.empty())
      completed.pop_back();
    return fail(new_command_failure(std::string(pkexec_program), std::move(arguments), code, err,
                                    "apply plan failed without reporting a failed operation"),
                std::move(completed));
  }
  ApplyError failed = apply_error_from_plan_result(completed.back());
  completed.pop_back();
  return fail(std::move(failed), std::move(completed));
}

PlanOutcome interpret_run(std::vector<std::string> arguments, const CommandResult& run) {
  if (run) {
    echo_store_lines(run->stderr);
    auto results = parse_plan_results(run->stdout);
    if (!results)
      return fail(new_command_failure(
          std::string(pkexec_program), std::move(arguments), 0, run->stderr,
          "apply plan produced unreadable results: " + results.error().message()));
    // A list is the answer even when a result inside it failed: the exit
    // status is the runner's word on the whole plan.
    return std::move(*results);
  }
  const CommandError& error = run.error();
  if (error.kind() == CommandError::Kind::NonZero) {
    echo_store_lines(error.stderr());
    return interpret_failed_run(std::move(arguments), error);
  }
  return fail(apply_error_from_command(std::string(pkexec_program), std::move(arguments), error));
}

} // namespace

vesk::expected<std::string, std::string> encode_plan(PlanMode mode,
                                                     std::span<const CommandRequest> requests) {
  std::vector<PlanOperation> operations;
  operations.reserve(requests.size());
  for (const CommandRequest& request : requests)
    operations.push_back({request.executable, request.arguments});
  if (auto valid = validate_plan(mode, operations); !valid)
    return vesk::unexpected(valid.error().message());
  auto text = write_plan(operations);
  if (!text)
    return vesk::unexpected(text.error().message());
  return std::move(*text);
}

std::vector<std::string> store_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    if (line.starts_with(store_prefix))
      lines.emplace_back(line);
  }
  return lines;
}

void echo_store_lines(std::string_view text) {
  const std::vector<std::string> lines = store_lines(text);
  for (const std::string& line : lines) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  }
  if (!lines.empty())
    std::fflush(stderr);
}

Task<PlanOutcome> run_privileged_plan(std::string own_executable,
                                      std::shared_ptr<CommandRunner> runner,
                                      std::vector<CommandRequest> plan, PlanMode mode,
                                      CancellationToken token) {
  auto json = encode_plan(mode, plan);
  if (!json)
    co_return fail(new_command_failure(std::string(pkexec_program), {}, std::nullopt, {},
                                       "invalid apply plan: " + json.error()));
  std::vector<std::string> arguments{utf8_lossy(own_executable),
                                     std::string(plan_mode_option(mode)), std::move(*json)};
  // No time-out: the wait covers the user's authentication and the whole
  // privileged run. pkexec refuses a SHELL that /etc/shells does not list,
  // and the privileged run needs none.
  CommandRequest request{
      .executable = std::string(pkexec_program),
      .arguments = arguments,
      .removed = {"SHELL"},
  };
  CommandResult run = co_await runner->run_command(std::move(request), std::move(token));
  co_return interpret_run(std::move(arguments), run);
}

std::size_t end_waiting_prompts() {
  return end_children_still_running(pkexec_program);
}

} // namespace vesk
