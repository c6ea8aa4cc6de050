// The stand-ins of the privileged-change tests.
#include "privileged_support.hpp"

#include "async/async.hpp"
#include "platform-core/debug_format.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace vesk::test {
namespace {

// Supplies a scripted drupd and the text form of errors that the tests compare. Each port method
// takes the oldest answer from its own queue and wraps it in a task. A cancelled token comes first
// and leaves the queue untouched, and an empty queue gives a transport error, so a call that a
// test did not plan for shows up as a failure.
template <typename T> T take_front(std::deque<T>& queue, T fallback) {
  if (queue.empty())
    return fallback;
  T front = std::move(queue.front());
  queue.pop_front();
  return front;
}

// Takes the value by copy or move, so it lives in the coroutine's own frame until the task is
// awaited. The port methods are not coroutines themselves: they record the call and take the
// answer at once, even if the task is awaited later.
template <typename T>
Task<vesk::expected<T, DrupdError>> answer(vesk::expected<T, DrupdError> value) {
  co_return value;
}

DrupdError exhausted() {
  return DrupdError::transport("no scripted answer");
}

} // namespace

// The order of the fields is the notation that expected strings spell out, so changing it breaks
// those comparisons. An operation of another kind gets a fixed text.
std::string step_text(const std::optional<FailedOperation>& step) {
  if (!step)
    return "None";
  if (const auto* command = std::get_if<FailedCommand>(&*step))
    return DebugTuple("Command")
        .field(command->executable)
        .field(command->arguments)
        .field(command->exit_status)
        .field(command->standard_error)
        .finish();
  if (const auto* request = std::get_if<FailedRequest>(&*step))
    return DebugTuple("Request").field(request->request).field(request->status).finish();
  return "another step";
}

std::string failure_text(const ApplyError& error) {
  return error.message() + "\n" + step_text(error.operation());
}

Task<vesk::expected<void, DrupdError>>
ScriptedDrupdPort::post_interface_action(InterfaceActionRequest request, CancellationToken token) {
  // Recorded before the token is looked at, so a test also sees calls that were already cancelled.
  // Installs and change reads follow the same order.
  interface_requests.push_back(request);
  if (token.is_cancelled())
    return answer<void>(vesk::unexpected(DrupdError::cancelled()));
  return answer(take_front(interface_answers, {vesk::unexpected(exhausted())}));
}

Task<vesk::expected<std::vector<ChangeInProgress>, DrupdError>>
ScriptedDrupdPort::fetch_changes_in_progress(CancellationToken token) {
  if (token.is_cancelled())
    return answer<std::vector<ChangeInProgress>>(vesk::unexpected(DrupdError::cancelled()));
  return answer(take_front(changes_answers, {vesk::unexpected(exhausted())}));
}

Task<vesk::expected<bool, DrupdError>>
ScriptedDrupdPort::fetch_user_daemons_enabled(CancellationToken token) {
  if (token.is_cancelled())
    return answer<bool>(vesk::unexpected(DrupdError::cancelled()));
  return answer(take_front(user_daemons_answers, {vesk::unexpected(exhausted())}));
}

Task<vesk::expected<std::optional<std::string>, DrupdError>>
ScriptedDrupdPort::post_package_install(std::string name, CancellationToken token) {
  installs.push_back(name);
  if (token.is_cancelled())
    return answer<std::optional<std::string>>(vesk::unexpected(DrupdError::cancelled()));
  return answer(take_front(install_answers, {vesk::unexpected(exhausted())}));
}

Task<vesk::expected<ChangeInProgress, DrupdError>>
ScriptedDrupdPort::fetch_change(std::string id, CancellationToken token) {
  change_reads.push_back(id);
  if (token.is_cancelled())
    return answer<ChangeInProgress>(vesk::unexpected(DrupdError::cancelled()));
  return answer(take_front(change_answers, {vesk::unexpected(exhausted())}));
}

} // namespace vesk::test
