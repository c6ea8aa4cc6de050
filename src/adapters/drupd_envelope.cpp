// drupd's envelope, its error classes and the inventory records.
#include "adapters/drupd_envelope.hpp"

namespace vesk {
namespace {

// The envelope before its type is judged. decode_drupd_envelope parses the text, read_raw fills
// this, and the type then decides which of the other members count, so a missing change or result
// is no failure at this stage.
struct Raw {
  std::string type;
  std::optional<std::uint16_t> status_code;
  std::optional<std::string> change;
  JsonValue result;
};

vesk::expected<Raw, std::string> read_raw(const JsonValue& value) {
  Raw raw;
  // The readers capture raw by reference and write straight into it, so this table must not
  // outlive the local it fills. The other record readers here follow the same pattern.
  const RecordField fields[] = {
      {"type", true, [&](const JsonValue& v) { return read_text(v, raw.type); }},
      {"status-code", false,
       [&](const JsonValue& v) { return read_optional_u16(v, raw.status_code); }},
      {"change", false, [&](const JsonValue& v) { return read_optional_text(v, raw.change); }},
      {"result", false,
       [&](const JsonValue& v) -> std::optional<std::string> {
         // Kept unread, because its shape depends on the type: an error answer passes it to
         // read_err_result, a synchronous one hands it on whole. Without a result it stays null.
         raw.result = v;
         return std::nullopt;
       }},
  };
  // An engaged optional is the failure text and an empty one means success, so the half-filled
  // record is dropped on failure.
  if (auto failure = read_record(value, "Raw", fields, RecordForm::ObjectOrSequence))
    return vesk::unexpected(std::move(*failure));
  return raw;
}

struct ErrResult {
  std::string message;
  std::optional<std::string> kind;
};

// Neither member is required: a missing message stays empty, and decode_drupd_envelope then puts a
// fixed text in its place.
vesk::expected<ErrResult, std::string> read_err_result(const JsonValue& value) {
  ErrResult err;
  const RecordField fields[] = {
      {"message", false, [&](const JsonValue& v) { return read_text(v, err.message); }},
      {"kind", false, [&](const JsonValue& v) { return read_optional_text(v, err.kind); }},
  };
  if (auto failure = read_record(value, "ErrResult", fields, RecordForm::ObjectOrSequence))
    return vesk::unexpected(std::move(*failure));
  return err;
}

vesk::expected<InstalledDrup, std::string> read_installed_drup(const JsonValue& value) {
  InstalledDrup drup;
  const RecordField fields[] = {
      {"name", true, [&](const JsonValue& v) { return read_text(v, drup.name); }},
      {"version", true, [&](const JsonValue& v) { return read_text(v, drup.version); }},
  };
  if (auto failure = read_record(value, "InstalledDrup", fields, RecordForm::ObjectOrSequence))
    return vesk::unexpected(std::move(*failure));
  return drup;
}

vesk::expected<PlugReference, std::string> read_plug_reference(const JsonValue& value) {
  PlugReference plug;
  const RecordField fields[] = {
      {"drup", true, [&](const JsonValue& v) { return read_text(v, plug.drup); }},
      {"plug", true, [&](const JsonValue& v) { return read_text(v, plug.plug); }},
  };
  if (auto failure = read_record(value, "PlugReference", fields, RecordForm::ObjectOrSequence))
    return vesk::unexpected(std::move(*failure));
  return plug;
}

// An attribute map reads a repeated name as its last value, nested values too.
std::optional<std::string> read_attrs(const JsonValue& value,
                                      std::map<std::string, JsonValue>& out) {
  if (!value.is_object())
    return invalid_type(value, "a map");
  std::map<std::string, JsonValue> attrs;
  // The parsed object may hold a name twice, so later members must overwrite earlier ones:
  // {"a":1,"a":2} ends as a = 2, where a plain insert would keep 1. last_wins does the same inside
  // each value.
  for (const auto& [key, member] : value.get_ref<const JsonValue::object_t&>())
    attrs.insert_or_assign(key, last_wins(member));
  out = std::move(attrs);
  return std::nullopt;
}

// Only the two names are required; without attrs or connections the slot keeps empty ones.
vesk::expected<ContentSlot, std::string> read_content_slot(const JsonValue& value) {
  ContentSlot slot;
  const RecordField fields[] = {
      {"drup", true, [&](const JsonValue& v) { return read_text(v, slot.drup); }},
      {"slot", true, [&](const JsonValue& v) { return read_text(v, slot.slot); }},
      {"attrs", false, [&](const JsonValue& v) { return read_attrs(v, slot.attrs); }},
      {"connections", false,
       [&](const JsonValue& v) { return read_list(v, slot.connections, read_plug_reference); }},
  };
  if (auto failure = read_record(value, "ContentSlot", fields, RecordForm::ObjectOrSequence))
    return vesk::unexpected(std::move(*failure));
  return slot;
}

} // namespace

vesk::expected<DrupdEnvelope, DrupdError> decode_drupd_envelope(std::string_view body) {
  // Repeated names survive the parse, which leaves the choice between them to the readers.
  vesk::expected<JsonValue, std::string> parsed = parse_json_keeping_duplicates(body);
  if (!parsed)
    return vesk::unexpected(DrupdError::protocol("invalid drupd envelope: " + parsed.error()));
  vesk::expected<Raw, std::string> raw = read_raw(*parsed);
  if (!raw)
    return vesk::unexpected(DrupdError::protocol("invalid drupd envelope: " + raw.error()));

  if (raw->type == "async") {
    // Only the presence of the id is tested here, not its form.
    if (!raw->change)
      return vesk::unexpected(DrupdError::protocol("async envelope missing change id"));
    return DrupdEnvelope{DrupdEnvelope::Async{std::move(*raw->change)}};
  }
  if (raw->type == "error") {
    // An error answer is a successful decode: it comes back as a value holding Error, so callers
    // must look at the variant and not only for a failed expected.
    DrupdEnvelope::Error error{.status = raw->status_code.value_or(0)};
    vesk::expected<ErrResult, std::string> err = read_err_result(raw->result);
    // An unreadable result does not become a Protocol failure, since that would lose the status. A
    // 403 without a result still arrives as 403 with no kind, which classify_drupd_error maps to
    // AuthorizationDenied.
    if (!err) {
      error.message = "drupd returned an error without a result body";
    } else {
      error.kind = std::move(err->kind);
      error.message = err->message.empty() ? "drupd returned an error without a message"
                                           : std::move(err->message);
    }
    return DrupdEnvelope{std::move(error)};
  }
  if (raw->type == "sync")
    return DrupdEnvelope{DrupdEnvelope::Sync{std::move(raw->result)}};
  return vesk::unexpected(DrupdError::protocol("unknown drupd envelope type: " + raw->type));
}

DrupdError classify_drupd_error(std::uint16_t status, std::optional<std::string> kind,
                                std::string message) {
  // Tested before the status, so "auth-cancelled" with 403 is Cancelled and not
  // AuthorizationDenied. An absent kind equals none of these texts.
  if (kind == "auth-cancelled")
    return DrupdError::cancelled();
  // Kind or status alone is enough: 400 with "login-required" and 401 without a kind are both
  // denied, while 500 without a kind falls through to Rejected.
  if (kind == "login-required" || kind == "interactive-required" || status == 401 || status == 403)
    return DrupdError::authorization_denied(status, std::move(kind), std::move(message));
  return DrupdError::rejected(status, std::move(kind), std::move(message));
}

// "ready" is required because its default, false, would make a malformed answer look like a change
// still in progress, and a caller polling for it would go on waiting.
vesk::expected<ChangeBody, std::string> read_change_body(const JsonValue& result) {
  ChangeBody body;
  const RecordField fields[] = {
      {"ready", true, [&](const JsonValue& v) { return read_bool(v, body.ready); }},
      {"status", false, [&](const JsonValue& v) { return read_text(v, body.status); }},
      {"err", false, [&](const JsonValue& v) { return read_optional_text(v, body.err); }},
  };
  if (auto failure = read_record(result, "ChangeBody", fields, RecordForm::ObjectOrSequence))
    return vesk::unexpected(std::move(*failure));
  return body;
}

// A failure reported by read_list discards the entries gathered so far, so callers get the full
// list or an error, never a part.
vesk::expected<std::vector<InstalledDrup>, std::string>
read_installed_drups(const JsonValue& result) {
  std::vector<InstalledDrup> drups;
  if (auto failure = read_list(result, drups, read_installed_drup))
    return vesk::unexpected(std::move(*failure));
  return drups;
}

// An answer without "slots" is a success with no slots, not a failure.
vesk::expected<ContentConnections, std::string> read_content_connections(const JsonValue& result) {
  ContentConnections connections;
  const RecordField fields[] = {
      {"slots", false,
       [&](const JsonValue& v) { return read_list(v, connections.slots, read_content_slot); }},
  };
  if (auto failure =
          read_record(result, "ContentConnections", fields, RecordForm::ObjectOrSequence))
    return vesk::unexpected(std::move(*failure));
  return connections;
}

// Has no failure path: a null pointer from one step is carried through the next ones, and the
// answer becomes false.
bool read_user_daemons_enabled(const JsonValue& result) {
  const JsonValue* features = find_last(result, "features");
  const JsonValue* user_daemons = features ? find_last(*features, "user-daemons") : nullptr;
  const JsonValue* enabled = user_daemons ? find_last(*user_daemons, "enabled") : nullptr;
  // The type is tested first because get<bool>() throws on other JSON types. An "enabled" of 1 or
  // "true" therefore gives false.
  return enabled && enabled->is_boolean() && enabled->get<bool>();
}

} // namespace vesk
