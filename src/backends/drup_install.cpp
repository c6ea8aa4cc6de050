// The install of one package and the follow loop of its change.
#include "backends/drup_install.hpp"

#include "async/async.hpp"
#include "drupd/drup_changes.hpp"
#include "failures/operation_failures.hpp"
#include "platform-core/debug_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace vesk {
namespace {

// Consecutive failed reads that end a follow loop.
constexpr std::uint32_t unreadable_after = 10;

ChangeFollowError follow_error(ChangeFollowError::Kind kind, std::string text = {}) {
  return ChangeFollowError{kind, std::move(text)};
}

} // namespace

std::string debug_repr(const ChangeFollowError& error) {
  switch (error.kind) {
  case ChangeFollowError::Kind::Cancelled:
    return "Cancelled";
  case ChangeFollowError::Kind::Failed:
    return DebugTuple("Failed").field(error.text).finish();
  case ChangeFollowError::Kind::Unreadable:
    return DebugTuple("Unreadable").field(error.text).finish();
  }
  return {};
}

Task<vesk::expected<void, ChangeFollowError>>
follow_install_change(std::shared_ptr<SystemConfiguratorPort> configurator, std::string change_id,
                      std::shared_ptr<InstallContext> context, InstallProgressCallback progress,
                      std::uint64_t expected_bytes) {
  using Kind = ChangeFollowError::Kind;
  std::uint32_t failures = 0;
  // The percent of the last call of `progress`; none before the first call
  // and after a call without one.
  std::optional<std::uint8_t> reported;
  std::uint8_t highest = 0;
  for (;;) {
    if (context->token.is_cancelled())
      co_return vesk::unexpected(follow_error(Kind::Cancelled));
    std::string id = change_id;
    auto read = co_await configurator->read_change(std::move(id), context->token);
    if (!read) {
      if (++failures == unreadable_after)
        co_return vesk::unexpected(follow_error(Kind::Unreadable, std::move(read.error())));
      co_await context->timer->sleep(context->poll_interval);
      continue;
    }
    failures = 0;
    const ChangeInProgress& change = *read;
    if (!change.ready) {
      if (const auto percent = install_download_percent(change, expected_bytes)) {
        highest = std::max(highest, *percent);
        if (reported != highest && progress)
          progress(highest);
        reported = highest;
      } else if (reported) {
        if (progress)
          progress(std::nullopt);
        reported.reset();
      }
      co_await context->timer->sleep(context->poll_interval);
      continue;
    }
    if (change.err)
      co_return vesk::unexpected(follow_error(Kind::Failed, *change.err));
    if (change.status == "Done")
      co_return vesk::expected<void, ChangeFollowError>();
    co_return vesk::unexpected(
        follow_error(Kind::Failed, fmt::format("drupd ended the change as {}", change.status)));
  }
}

Task<vesk::expected<void, ApplyError>>
install_drup_package(std::shared_ptr<SystemConfiguratorPort> configurator, std::string package,
                     std::shared_ptr<InstallContext> context, InstallProgressCallback progress,
                     std::uint64_t expected_bytes) {
  if (context->token.is_cancelled())
    co_return vesk::unexpected(ApplyError::cancelled());
  std::string name = package;
  // Once asked, drupd's answer is awaited with a token of its own: a request
  // cut short (drupd may hold it while it asks for authorization) would
  // leave unknown whether the install began. The context's token ends only
  // the following of the change.
  auto installed = co_await configurator->install_package(std::move(name), CancellationToken());
  if (!installed)
    co_return vesk::unexpected(std::move(installed.error()));
  if (!*installed)
    co_return vesk::expected<void, ApplyError>();
  const std::string change_id = **installed;
  auto followed = co_await follow_install_change(configurator, change_id, context,
                                                 std::move(progress), expected_bytes);
  if (followed)
    co_return vesk::expected<void, ApplyError>();
  ChangeFollowError& error = followed.error();
  switch (error.kind) {
  case ChangeFollowError::Kind::Cancelled:
    co_return vesk::unexpected(ApplyError::cancelled());
  case ChangeFollowError::Kind::Failed:
    // The install failed in its change, after drupd had accepted the request
    // (202): no HTTP status belongs to that failure, and the change's own end
    // is in the text.
    co_return vesk::unexpected(
        request_failure(fmt::format("POST /v2/drups/{} (install, latest/edge)", package),
                        std::nullopt, std::move(error.text)));
  case ChangeFollowError::Kind::Unreadable:
    co_return vesk::unexpected(request_failure(fmt::format("GET /v2/changes/{}", change_id),
                                               std::nullopt, std::move(error.text)));
  }
  co_return vesk::unexpected(ApplyError::cancelled());
}

} // namespace vesk
