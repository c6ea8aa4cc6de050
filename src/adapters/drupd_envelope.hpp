// The JSON envelope of every drupd answer, the mapping of drupd's error
// answers onto DrupdError, and the readers of the answer records. Plain C++:
// no GLib main loop, no sockets.
#pragma once

#include "drupd/drup_changes.hpp"
#include "drupd/drupd_error.hpp"
#include "drupd/drupd_records.hpp"
#include "drupd/json_record.hpp"
#include "platform-core/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// A decoded envelope: a synchronous result, an asynchronous change, or an
// error answer.
struct DrupdEnvelope {
  struct Sync {
    JsonValue result; // null when the answer has none
  };
  struct Async {
    std::string change;
  };
  struct Error {
    std::uint16_t status = 0; // the envelope's "status-code", 0 when absent
    std::optional<std::string> kind;
    std::string message;
  };
  std::variant<Sync, Async, Error> value;
};

// The result of one poll of a change.
struct ChangeBody {
  bool ready = false;
  std::string status;
  std::optional<std::string> err;
  bool operator==(const ChangeBody&) const = default;
};

// Decodes a drupd answer. Fails with Protocol: "invalid drupd envelope:
// {reader error}", "async envelope missing change id" or "unknown drupd
// envelope type: {type}".
vesk::expected<DrupdEnvelope, DrupdError> decode_drupd_envelope(std::string_view body);

// drupd's error answer as a DrupdError: "auth-cancelled" is Cancelled;
// "login-required", "interactive-required", 401 and 403 are
// AuthorizationDenied; everything else is Rejected.
DrupdError classify_drupd_error(std::uint16_t status, std::optional<std::string> kind,
                                std::string message);

// Readers of the answers' "result" values; each gives the reader's failure text.
vesk::expected<ChangeBody, std::string> read_change_body(const JsonValue& result);
vesk::expected<std::vector<InstalledDrup>, std::string>
read_installed_drups(const JsonValue& result);
vesk::expected<ContentConnections, std::string> read_content_connections(const JsonValue& result);

// "features" -> "user-daemons" -> "enabled" when that is a boolean; false
// when a step is missing or not an object.
bool read_user_daemons_enabled(const JsonValue& result);

} // namespace vesk
