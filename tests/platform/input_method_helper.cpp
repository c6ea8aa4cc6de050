// Reads the IBus component's status and what keeps its set-up from
// succeeding, sets it up and reads the status again, as the program does on
// the desktop named by its argument ("xfce" or "kde"), in a process of its
// own: the tests run it as another user, with that user's home, process
// list and the real commands on PATH, or as root in a mount namespace of
// their own.
#include "adapters/subprocess_command_runner.hpp"
#include "async/task.hpp"
#include "platform/desktop_support.hpp"
#include "platform/host_components.hpp"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using vesk::DesktopComponentBlock;
using vesk::DesktopComponentError;
using vesk::DesktopComponentStatus;

std::string block_text(DesktopComponentBlock block) {
  switch (block) {
  case DesktopComponentBlock::Shadowed:
    return "Shadowed";
  case DesktopComponentBlock::TurnedOff:
    return "TurnedOff";
  case DesktopComponentBlock::Unsupported:
    return "Unsupported";
  case DesktopComponentBlock::Locked:
    return "Locked";
  }
  return "?";
}

std::string status_text(const DesktopComponentStatus& status) {
  using Kind = DesktopComponentStatus::Kind;
  switch (status.kind) {
  case Kind::Active:
    return "Active";
  case Kind::ActiveAfterLogin:
    return "ActiveAfterLogin";
  case Kind::NotRunning:
    return "NotRunning";
  case Kind::NotSetUp:
    return "NotSetUp";
  case Kind::Blocked:
    return "Blocked(" + block_text(status.block) + ")";
  case Kind::Failed:
    return "Failed";
  case Kind::NotInstalled:
    return "NotInstalled";
  }
  return "?";
}

std::string result_text(const vesk::expected<void, DesktopComponentError>& result) {
  if (result)
    return "done";
  const DesktopComponentError& error = result.error();
  switch (error.kind) {
  case DesktopComponentError::Kind::Cancelled:
    return "cancelled";
  case DesktopComponentError::Kind::UnknownComponent:
    return "unknown component " + error.id;
  case DesktopComponentError::Kind::StepFailed:
    break;
  }
  std::string text = "failed [" + error.operation + "] " + error.message;
  // The arguments and the exit status the failure report shows, as the
  // wizard builds it.
  const vesk::ApplyError report = vesk::describe_component_failure(error);
  const std::string details = vesk::format_failure_details(report.operation(), "");
  for (const char* label : {"Arguments:", "Exit status:"})
    if (const std::size_t line = details.find(label); line != std::string::npos)
      text += "\nreport: " + details.substr(line, details.find('\n', line) - line);
  return text;
}

std::string obstacle_text(const std::optional<vesk::SetUpObstacle>& obstacle) {
  if (!obstacle)
    return "none";
  switch (*obstacle) {
  case vesk::SetUpObstacle::KwinCannotStartIbus:
    return "KwinCannotStartIbus";
  case vesk::SetUpObstacle::HandWrittenXinputrc:
    return "HandWrittenXinputrc";
  case vesk::SetUpObstacle::NoImConfig:
    return "NoImConfig";
  case vesk::SetUpObstacle::RunAsRoot:
    return "RunAsRoot";
  }
  return "?";
}

// Turns the main context until the task has run to its end.
template <typename T> T run_to_end(vesk::Task<T> task) {
  std::optional<T> result;
  vesk::TaskScope scope;
  scope.spawn([](vesk::Task<T> t, std::optional<T>* out) -> vesk::Task<void> {
    out->emplace(co_await std::move(t));
  }(std::move(task), &result));
  while (!result)
    g_main_context_iteration(nullptr, TRUE);
  return std::move(*result);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "xfce") != 0 && std::strcmp(argv[1], "kde") != 0)) {
    std::fprintf(stderr, "usage: input-method-helper xfce|kde\n");
    return 2;
  }
  const vesk::HostDesktop desktop =
      std::strcmp(argv[1], "xfce") == 0 ? vesk::HostDesktop::Xfce : vesk::HostDesktop::Kde;
  std::shared_ptr<vesk::HostComponents> components =
      vesk::new_host_components(desktop, std::make_shared<vesk::SubprocessCommandRunner>());
  const std::string before = status_text(run_to_end(components->status("ibus")));
  const std::string obstacle = obstacle_text(components->set_up_obstacle("ibus"));
  const std::string set_up = result_text(run_to_end(components->set_up("ibus")));
  const std::string after = status_text(run_to_end(components->status("ibus")));
  std::printf("before: %s\nobstacle: %s\nset-up: %s\nafter: %s\n", before.c_str(), obstacle.c_str(),
              set_up.c_str(), after.c_str());
  return 0;
}
