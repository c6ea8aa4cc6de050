// Feeds arbitrary text to the drupd envelope decoder and every reader of
// the answers' records, runs the progress computations on what reads, and
// checks that every failure message is valid UTF-8 whatever the bytes were.
#include "adapters/drupd_envelope.hpp"
#include "drupd/drup_changes.hpp"
#include "platform-core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Drives one input along the path of a drupd answer. A decoding failure or an error envelope ends
// the run once its message is checked; only a synchronous result goes on to the readers. They are
// all given the same JSON value, whatever its shape, and changes that parse also go through the
// progress computations. A broken property ends in a trap, which the fuzzer reports as a crash.
void check_message(const std::string& message) {
  if (vesk::check_utf8(message))
    __builtin_trap();
}

template <typename T> void check_read(const vesk::expected<T, std::string>& read) {
  if (!read)
    check_message(read.error());
}

void use_change(const vesk::ChangeInProgress& change) {
  // The second argument grows with the change, 3000 for three tasks. No percentage is a valid
  // answer, but one above 100 is not.
  const auto percent = vesk::install_download_percent(change, change.tasks.size() * 1000);
  if (percent && *percent > 100)
    __builtin_trap();
  const auto progress = vesk::read_change_progress(change);
  if (const auto* bytes = std::get_if<vesk::InstallBytes>(&progress);
      bytes && bytes->done > bytes->total)
    __builtin_trap();
  // The empty name is an edge case beside an ordinary one; the result is dropped, since only a
  // crash matters here.
  const std::vector<std::string> names{"vesk", ""};
  (void)vesk::mentions_any_name(change.summary, names);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto envelope = vesk::decode_drupd_envelope(text);
  if (!envelope) {
    check_message(envelope.error().message());
    return 0;
  }
  if (const auto* error = std::get_if<vesk::DrupdEnvelope::Error>(&envelope->value)) {
    check_message(vesk::classify_drupd_error(error->status, error->kind, error->message).message());
    return 0;
  }
  const auto* sync = std::get_if<vesk::DrupdEnvelope::Sync>(&envelope->value);
  if (!sync)
    return 0;
  const vesk::JsonValue& result = sync->result;
  check_read(vesk::read_change_body(result));
  check_read(vesk::read_installed_drups(result));
  check_read(vesk::read_content_connections(result));
  (void)vesk::read_user_daemons_enabled(result);
  (void)vesk::last_wins(result).dump();
  const auto change = vesk::parse_change(result);
  check_read(change);
  if (change)
    use_change(*change);
  const auto changes = vesk::parse_change_list(result);
  check_read(changes);
  if (changes) {
    for (const auto& each : *changes)
      use_change(each);
  }
  return 0;
}
