// The system configurator's operations over the command runner and drupd.
#include "adapters/system_configurator.hpp"

#include "adapters/drupd_client.hpp"
#include "adapters/privileged_exchange.hpp"
#include "adapters/switch_plan.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/text.hpp"

#include <glib.h>

#include <fmt/format.h>

#include <chrono>
#include <utility>

namespace vesk {
namespace {

// Passes a drupd result on, its error as the error's message. The frame
// holds the port, which must outlive the task it made.
template <typename T>
Task<vesk::expected<T, std::string>>
with_text_error([[maybe_unused]] std::shared_ptr<DrupdPort> port,
                Task<vesk::expected<T, DrupdError>> task) {
  auto result = co_await std::move(task);
  // Only the message text survives here, so a caller of these reads cannot tell one kind of drupd
  // error from another except by its wording.
  if (!result)
    co_return vesk::unexpected(result.error().message());
  co_return std::move(*result);
}

CommandRequest drup_request(std::vector<std::string> arguments) {
  return CommandRequest{
      .executable = "drup",
      .arguments = std::move(arguments),
      .timeout = std::chrono::seconds(30),
  };
}

// A free coroutine that is given the port, not a member using drupd_port_: its frame then keeps
// the port alive even when the configurator is destroyed first. set_up_task below works the same
// way.
Task<vesk::expected<std::optional<std::string>, ApplyError>>
install_task(std::shared_ptr<DrupdPort> port, std::string name, CancellationToken token) {
  // Must be formatted before the call below, which moves the name away; the text is needed only if
  // drupd fails the request.
  const std::string request = fmt::format("POST /v2/drups/{} (install, latest/edge)", name);
  auto change = co_await port->post_package_install(std::move(name), std::move(token));
  if (!change)
    co_return vesk::unexpected(apply_error_from_drupd(request, change.error()));
  // An empty optional is passed on as a success, not turned into an error.
  co_return std::move(*change);
}

Task<vesk::expected<void, ApplyError>> set_up_task(std::string own_executable,
                                                   std::shared_ptr<CommandRunner> runner,
                                                   SetUpPlan plan, CancellationToken token) {
  // The plan becomes plain command requests here, and one privileged run carries them all, instead
  // of one run for each command.
  std::vector<CommandRequest> requests = set_up_plan_requests(plan);
  auto outcome =
      co_await run_privileged_plan(std::move(own_executable), std::move(runner),
                                   std::move(requests), PlanMode::SetUp, std::move(token));
  // The failure also lists the steps completed before it. This result has no room for them, so
  // only the error goes on.
  if (!outcome)
    co_return vesk::unexpected(std::move(outcome.error().error));
  co_return vesk::expected<void, ApplyError>();
}

} // namespace

std::string running_executable_path(const char* link) {
  // The null error slot drops the reason for a failed read: a missing link and an unreadable one
  // both lead to the fallback name.
  GCharPtr path(g_file_read_link(link, nullptr));
  if (!path)
    return "vesk-config";
  return utf8_lossy(path.get());
}

// Each part of the plan is optional, so an empty plan gives an empty list. With the flag set, two
// installs and a connect, the list has four requests.
std::vector<CommandRequest> set_up_plan_requests(const SetUpPlan& plan) {
  std::vector<CommandRequest> requests;
  if (plan.flag)
    requests.push_back(drup_request({"set", "system", "experimental.user-daemons=true"}));
  // One request for each name, in the plan's order. A name listed twice is installed twice, as
  // nothing here merges duplicates.
  for (const std::string& name : plan.installs)
    requests.push_back(drup_request({"install", "--edge", name}));
  // The plan gives only the provider's package and the slot name is fixed: a connect of "abc"
  // becomes the argument "abc:provider".
  if (plan.connect)
    requests.push_back(
        drup_request({"connect", std::string(backend_plug), *plan.connect + ":provider"}));
  return requests;
}

Task<vesk::expected<void, ApplyError>> restart_user_service(std::shared_ptr<CommandRunner> runner,
                                                            CancellationToken token) {
  CommandRequest request = daemon_restart_request();
  // Copied before the request is moved into the runner, because the failure below still has to
  // name the command's arguments.
  std::vector<std::string> arguments = request.arguments;
  auto run = co_await runner->run_command(std::move(request), std::move(token));
  if (!run)
    co_return vesk::unexpected(
        apply_error_from_command("systemctl", std::move(arguments), run.error()));
  co_return vesk::expected<void, ApplyError>();
}

// Reads the link once, at construction; later privileged runs reuse that stored path.
SystemConfigurator::SystemConfigurator(std::shared_ptr<CommandRunner> runner,
                                       std::shared_ptr<DrupdPort> drupd)
    : SystemConfigurator(running_executable_path(), std::move(runner), std::move(drupd)) {}

SystemConfigurator::SystemConfigurator(std::string own_executable,
                                       std::shared_ptr<CommandRunner> runner,
                                       std::shared_ptr<DrupdPort> drupd)
    : own_executable_(std::move(own_executable)), command_runner_(std::move(runner)),
      drupd_port_(std::move(drupd)) {}

Task<PlanOutcome> SystemConfigurator::apply_switch_plan(BackendSwitchPlan plan,
                                                        CancellationToken token) {
  // The qualification is needed: inside this class the bare name finds this member, which hides
  // the free function of the same name and does not take the ports.
  return vesk::apply_switch_plan(drupd_port_, command_runner_, std::move(plan), std::move(token));
}

Task<vesk::expected<void, ApplyError>>
SystemConfigurator::restart_dictation_service(CancellationToken token) {
  return restart_user_service(command_runner_, std::move(token));
}

Task<PlanOutcome> SystemConfigurator::run_privileged_apply_plan(ModelSettingChange change,
                                                                CancellationToken token) {
  // Only the change's commands are used, moved out of the by-value parameter. The path and the
  // runner are copied, so the configurator can start further runs.
  return run_privileged_plan(own_executable_, command_runner_, std::move(change.commands),
                             PlanMode::Apply, std::move(token));
}

Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
SystemConfigurator::changes_in_progress(CancellationToken token) {
  // The port is copied into the wrapper, never moved: the other argument calls through the same
  // field, and the two may be evaluated in either order. The two other reads rely on this too.
  return with_text_error(drupd_port_, drupd_port_->fetch_changes_in_progress(std::move(token)));
}

Task<vesk::expected<bool, std::string>>
SystemConfigurator::user_daemons_enabled(CancellationToken token) {
  return with_text_error(drupd_port_, drupd_port_->fetch_user_daemons_enabled(std::move(token)));
}

Task<vesk::expected<void, ApplyError>>
SystemConfigurator::run_privileged_set_up(SetUpPlan plan, CancellationToken token) {
  return set_up_task(own_executable_, command_runner_, std::move(plan), std::move(token));
}

Task<vesk::expected<std::optional<std::string>, ApplyError>>
SystemConfigurator::install_package(std::string name, CancellationToken token) {
  // The member copies its port into the task and returns without awaiting, so nothing in the
  // running task refers back to the configurator.
  return install_task(drupd_port_, std::move(name), std::move(token));
}

Task<vesk::expected<ChangeInProgress, std::string>>
SystemConfigurator::read_change(std::string id, CancellationToken token) {
  return with_text_error(drupd_port_, drupd_port_->fetch_change(std::move(id), std::move(token)));
}

std::shared_ptr<SystemConfigurator> new_system_configurator(std::shared_ptr<CommandRunner> runner) {
  // Uses the two-argument constructor, so the running executable's path is looked up during this
  // call.
  return std::make_shared<SystemConfigurator>(
      std::move(runner), std::make_shared<DrupdClient>(std::string(drupd_socket_path)));
}

} // namespace vesk
