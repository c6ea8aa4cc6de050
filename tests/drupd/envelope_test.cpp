// drupd's envelope, the classes of its error answers, the answer records and
// the JSON reader under them (duplicate keys, array forms, depth).
#include "adapters/drupd_envelope.hpp"
#include "drupd/json_record.hpp"
#include "parsed_json.hpp"
#include "platform-core/text.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesk {
namespace {

// The envelope as one comparable line.
std::string describe(const vesk::expected<DrupdEnvelope, DrupdError>& decoded) {
  // The failure case comes first because reading the value of a failed expected is undefined. The
  // word "error" marks a decoding failure and "error-envelope" a well-formed answer in which drupd
  // reports an error, so the two cannot be confused in the tables.
  if (!decoded)
    return "error " + decoded.error().message();
  if (auto* sync = std::get_if<DrupdEnvelope::Sync>(&decoded->value))
    return "sync " + sync->result.dump();
  if (auto* async = std::get_if<DrupdEnvelope::Async>(&decoded->value))
    return "async " + async->change;
  // Only the error alternative is left at this point; std::get would throw if the variant held
  // anything else.
  const auto& error = std::get<DrupdEnvelope::Error>(decoded->value);
  return fmt::format("error-envelope {} {} {}", error.status, error.kind.value_or("<none>"),
                     error.message);
}

// Decoding has two stages: the raw fields are read with strict types, then the type field decides
// which of them are needed. Messages starting with "invalid drupd envelope" come from the first
// stage, the missing change id and the unknown type from the second.
TEST(DrupdEnvelope, DecodesEachTypeAndRefusesMalformedOnes) {
  // The array form lists type, status-code, change and result in that order, and an error's result
  // lists message, then kind. An error result of the wrong shape, such as a numeric message, does
  // not fail the decoding but reads like an absent one. A status must fit 16 bits, so 70000 is
  // refused, being above 65535.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"sync","status-code":200,"result":{"a":[1,2]}})", R"(sync {"a":[1,2]})"},
      {R"({"type":"sync"})", "sync null"},
      {R"({"type":"async","status-code":202,"change":"12"})", "async 12"},
      {R"({"type":"error","status-code":404,"result":{"message":"no such drup","kind":"drup-not-found"}})",
       "error-envelope 404 drup-not-found no such drup"},
      {R"({"type":"error","result":{"message":"gone"}})", "error-envelope 0 <none> gone"},
      {R"({"type":"error","status-code":500,"result":null})",
       "error-envelope 500 <none> drupd returned an error without a result body"},
      {R"({"type":"error","status-code":500})",
       "error-envelope 500 <none> drupd returned an error without a result body"},
      {R"({"type":"error","result":{"message":7}})",
       "error-envelope 0 <none> drupd returned an error without a result body"},
      {R"({"type":"error","result":{}})",
       "error-envelope 0 <none> drupd returned an error without a message"},
      {R"({"type":"error","result":{"kind":"k","message":""}})",
       "error-envelope 0 k drupd returned an error without a message"},
      // The fields in their order stand for the object.
      {R"(["sync",200,null,{"x":1}])", R"(sync {"x":1})"},
      {R"(["error",403,null,["denied","login-required"]])",
       "error-envelope 403 login-required denied"},
      // Unknown keys are skipped, even twice; known ones are exact.
      {R"({"type":"sync","extra":1,"extra":2,"Result":3})", "sync null"},
      {R"({"type":"async"})", "error drupd protocol error: async envelope missing change id"},
      {R"({"type":"async","change":null})",
       "error drupd protocol error: async envelope missing change id"},
      {R"({"type":"maybe"})", "error drupd protocol error: unknown drupd envelope type: maybe"},
      {R"({"Type":"sync"})",
       "error drupd protocol error: invalid drupd envelope: missing field `type`"},
      {R"({"type":"sync","type":"async"})",
       "error drupd protocol error: invalid drupd envelope: duplicate field `type`"},
      {R"({"type":5})", "error drupd protocol error: invalid drupd envelope: invalid type: integer "
                        "`5`, expected a string"},
      {R"({"type":"sync","status-code":70000})",
       "error drupd protocol error: invalid drupd envelope: invalid value: integer `70000`, "
       "expected u16"},
      {R"({"type":"sync","status-code":-1})", "error drupd protocol error: invalid drupd envelope: "
                                              "invalid value: integer `-1`, expected u16"},
      {R"({"type":"sync","status-code":"200"})",
       "error drupd protocol error: invalid drupd envelope: invalid type: string \"200\", expected "
       "u16"},
      {R"({"type":"async","change":12})", "error drupd protocol error: invalid drupd envelope: "
                                          "invalid type: integer `12`, expected a string"},
      {"null", "error drupd protocol error: invalid drupd envelope: invalid type: null, expected "
               "struct Raw"},
      {R"(["sync",200,null,null,5])", "error drupd protocol error: invalid drupd envelope: invalid "
                                      "length 5, expected struct Raw with 4 elements"},
      {"[]", "error drupd protocol error: invalid drupd envelope: invalid length 0, expected "
             "struct Raw with 4 elements"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    // Both sides are complete lines, so a changed error wording fails here as well as a changed
    // value.
    EXPECT_EQ(describe(decode_drupd_envelope(body)), expected);
  }
}

// Parse errors quote the input, and the input may be cut off or not be UTF-8. The message must
// still be valid UTF-8, so stray bytes have to be replaced before they are quoted.
TEST(DrupdEnvelope, TextThatIsNotJsonIsAProtocolError) {
  // The last three quote what they read last: bytes that are no UTF-8 and a
  // character cut by the reader's stop still give a message that is.
  for (const char* body :
       {"", "not found", R"({"type":"sync")", R"({"type":"sync"} trailing)", "{\"type\":\"\xff\"}",
        "{\"type\":\"sync\"} \xe6\x97\xa5", "{\"type\":\"\xe6\x97\"}"}) {
    SCOPED_TRACE(body);
    auto decoded = decode_drupd_envelope(body);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, DrupdError::Kind::Protocol);
    const std::string message = decoded.error().message();
    // The text field holds the message without the "drupd protocol error: " that message() puts in
    // front, which is why the prefix is looked for in text.
    EXPECT_TRUE(decoded.error().text.starts_with("invalid drupd envelope: parse error")) << message;
    // check_utf8 gives nullopt when it finds nothing wrong.
    EXPECT_EQ(check_utf8(message), std::nullopt) << message;
  }
  // The bad byte is the tenth of the input: one brace, six characters for the quoted key, a colon,
  // a quote, then the byte. It is quoted as U+FFFD, the replacement character.
  EXPECT_EQ(decode_drupd_envelope("{\"type\":\"\xff\"}").error().text,
            "invalid drupd envelope: parse error at line 1, column 10: syntax error while parsing "
            "value - invalid string: ill-formed UTF-8 byte; last read: '\"\ufffd'");
}

// The kind outranks the status: auth-cancelled is a cancellation even with status 200, and
// login-required is a denial even with 400. Without a deciding kind, 401 and 403 are denials and
// the other statuses in the table are rejections.
TEST(DrupdEnvelope, ErrorAnswersAreClassifiedByKindThenStatus) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string> kind;
    DrupdError expected;
  };
  const Case cases[] = {
      {403, "auth-cancelled", DrupdError::cancelled()},
      {200, "auth-cancelled", DrupdError::cancelled()},
      {400, "login-required", DrupdError::authorization_denied(400, "login-required", "m")},
      {500, "interactive-required",
       DrupdError::authorization_denied(500, "interactive-required", "m")},
      {401, std::nullopt, DrupdError::authorization_denied(401, std::nullopt, "m")},
      {403, "other", DrupdError::authorization_denied(403, "other", "m")},
      {404, "drup-not-found", DrupdError::rejected(404, "drup-not-found", "m")},
      {0, std::nullopt, DrupdError::rejected(0, std::nullopt, "m")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.status, c.kind.value_or("<none>")));
    // Whole errors are compared, so the status, the kind and drupd's message must be carried over
    // along with the right class.
    EXPECT_EQ(classify_drupd_error(c.status, c.kind, "m"), c.expected);
  }
  // A status of 0, which an envelope without status-code produces, is printed as it is and not
  // replaced by a guess.
  EXPECT_EQ(classify_drupd_error(0, std::nullopt, "m").message(),
            "drupd rejected request (HTTP 0): m");
}

using test::parsed;

TEST(DrupdRecords, InstalledPackagesReadAsAListOfNameAndVersion) {
  // The unknown key revision is skipped, and the second entry uses the array form, with name and
  // version given by position.
  auto drups = read_installed_drups(parsed(R"([{"name":"vesk","version":"1.2","revision":"7"},
                                                ["vesk-whisper","0.4"]])"));
  ASSERT_TRUE(drups) << drups.error();
  EXPECT_EQ(*drups, (std::vector<InstalledDrup>{{"vesk", "1.2"}, {"vesk-whisper", "0.4"}}));

  // One bad entry refuses the whole list; no partial list is returned. The array form must hold
  // both fields, so ["vesk"] fails with length 1.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"name":"vesk","version":"1"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([{"name":"vesk"}])", "missing field `version`"},
      {R"([{"name":"vesk","version":"1","name":"other"}])", "duplicate field `name`"},
      {R"([{"name":"vesk","version":1}])", "invalid type: integer `1`, expected a string"},
      {R"(["vesk"])", "invalid type: string \"vesk\", expected struct InstalledDrup"},
      {R"([["vesk"]])", "invalid length 1, expected struct InstalledDrup with 2 elements"},
  };
  for (const auto& [text, message] : refusals) {
    SCOPED_TRACE(text);
    auto refused = read_installed_drups(parsed(text));
    ASSERT_FALSE(refused);
    // The reader returns the bare reason. The endpoint adds "could not parse the drups: " in
    // front, as the endpoint tests show.
    EXPECT_EQ(refused.error(), message);
  }
}

// Two rules for repeated keys meet here: fields the record knows refuse a repeat, while the
// free-form attributes and the values inside them keep the last one.
TEST(DrupdRecords, ContentConnectionsKeepSlotsAttributesAndPlugs) {
  // The second slot is in array form and stops after drup and slot; its attributes and connections
  // are then empty, since only the first two fields are required.
  auto connections = read_content_connections(parsed(R"({"slots":[
      {"drup":"vesk-whisper","slot":"provider","interface":"content",
       "attrs":{"content":"vesk-model","modelctl":"whisper.ctl","nested":{"a":1,"a":2}},
       "connections":[{"drup":"vesk","plug":"backend"}]},
      ["vesk-parakeet","provider"]]})"));
  ASSERT_TRUE(connections) << connections.error();
  // This must stop the test when the count is wrong, because the lines below index into the list.
  ASSERT_EQ(connections->slots.size(), 2u);
  const ContentSlot& first = connections->slots[0];
  EXPECT_EQ(first.drup, "vesk-whisper");
  EXPECT_EQ(first.slot, "provider");
  EXPECT_EQ(first.attrs.at("content"), "vesk-model");
  EXPECT_EQ(first.attrs.at("modelctl"), "whisper.ctl");
  // Inside an attribute value a repeated key keeps its last value.
  EXPECT_EQ(first.attrs.at("nested").dump(), R"({"a":2})");
  EXPECT_EQ(first.connections, (std::vector<PlugReference>{{"vesk", "backend"}}));
  EXPECT_EQ(connections->slots[1], (ContentSlot{"vesk-parakeet", "provider", {}, {}}));

  // An attribute given twice keeps its last value; a known key given twice
  // refuses the slot.
  auto repeated = read_content_connections(
      parsed(R"({"slots":[{"drup":"p","slot":"s","attrs":{"k":1,"k":2}}]})"));
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_EQ(repeated->slots[0].attrs.at("k"), 2);

  // An empty message means the text is accepted. An absent slots key gives no slots, but a null
  // one is refused, so leaving a field out and setting it to null are not the same. In the last
  // row the outer array is the array form of the record, with slots as its first field.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", ""},
      {R"({"slots":null})", "invalid type: null, expected a sequence"},
      {R"({"slots":[{"drup":"p"}]})", "missing field `slot`"},
      {R"({"slots":[{"drup":"p","slot":"s","slot":"t"}]})", "duplicate field `slot`"},
      {R"({"slots":[{"drup":"p","slot":"s","attrs":[]}]})",
       "invalid type: sequence, expected a map"},
      {R"({"slots":[{"drup":"p","slot":"s","connections":[{"drup":"vesk"}]}]})",
       "missing field `plug`"},
      {R"([[{"drup":"p","slot":"s"}]])", ""},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto read = read_content_connections(parsed(text));
    EXPECT_EQ(read ? std::string() : read.error(), message);
  }
}

// This reader returns a plain bool and has no error path: a wrong type, a missing step or a null
// anywhere along the path reads as false. The string "true" is false as well, since only a JSON
// boolean counts.
TEST(DrupdRecords, UserDaemonsAreEnabledOnlyByABooleanAtTheEndOfThePath) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"features":{"user-daemons":{"enabled":true}}})", true},
      {R"({"features":{"user-daemons":{"enabled":false}}})", false},
      {R"({"features":{"user-daemons":{"enabled":"true"}}})", false},
      {R"({"features":{"user-daemons":{"supported":true}}})", false},
      {R"({"features":{"user-daemons":true}})", false},
      {R"({"features":[]})", false},
      {R"({"version":"2.61"})", false},
      {"null", false},
      // A repeated key reads as its last value, as in any other map.
      {R"({"features":{"user-daemons":{"enabled":false,"enabled":true}}})", true},
  };
  for (const auto& [text, enabled] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_user_daemons_enabled(parsed(text)), enabled);
  }
}

// The ready flag decides whether the wait goes on, so it has no default: a body without it is an
// error and not "still waiting".
TEST(DrupdRecords, AChangeBodyNeedsItsReadyFlag) {
  // The expected text is the flag, the status and the err. An absent status is empty, which leaves
  // two spaces in a row, as in "waiting  none". A null err reads as absent, but a null status is
  // refused.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"ready":true,"status":"Done","err":null,"id":"7"})", "ready Done none"},
      {R"({"ready":true,"err":"cannot connect"})", "ready  cannot connect"},
      {R"({"ready":false})", "waiting  none"},
      {R"([false,"Doing"])", "waiting Doing none"},
      {R"({"status":"Doing"})", "missing field `ready`"},
      {R"({"ready":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"ready":true,"ready":false})", "duplicate field `ready`"},
      {R"({"ready":true,"status":null})", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct ChangeBody"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto body = read_change_body(parsed(text));
    const std::string got = body ? fmt::format("{} {} {}", body->ready ? "ready" : "waiting",
                                               body->status, body->err.value_or("none"))
                                 : body.error();
    EXPECT_EQ(got, expected);
  }
}

// The parser keeps repeated keys so that each record reader can choose between refusing them and
// taking the last one; a parser that merged them would hide the repeat.
TEST(JsonReader, KeepsRepeatedKeysAndBoundsNesting) {
  auto value = parse_json_keeping_duplicates(R"({"a":1,"b":{"c":2},"a":3})");
  ASSERT_TRUE(value);
  // Both entries for "a" count, so the object has three members.
  ASSERT_EQ(value->size(), 3u);
  EXPECT_EQ(value->dump(), R"({"a":1,"b":{"c":2},"a":3})");
  // The first "a" is 1 and the last is 3; find_last must return the last without altering the
  // object.
  EXPECT_EQ(*find_last(*value, "a"), 3);
  // last_wins folds the repeats into one entry each, leaving "a" with 3.
  EXPECT_EQ(last_wins(*value).dump(), R"({"a":3,"b":{"c":2}})");

  // A depth of 2 gives "[[]]": as many opening brackets as closing ones, so the depth is the only
  // thing that can be refused.
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  // 128 levels are the most accepted; one more is refused with an error and not with a crash.
  EXPECT_TRUE(parse_json_keeping_duplicates(nested(128)));
  auto deep = parse_json_keeping_duplicates(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded");
  // Far deeper input is refused just as well, without exhausting the stack.
  EXPECT_FALSE(parse_json_keeping_duplicates(nested(1'000'000)));
}

// These texts are the part of a type failure that says what was found, as in "invalid type:
// integer `5`, expected a string".
TEST(JsonReader, NamesTheOffendingValueInTypeFailures) {
  // The large integer is 2 to the 64th less 1, which does not fit a signed 64-bit number and must
  // be printed as unsigned. 2.0 keeps its fraction so that it is not taken for an integer, and
  // quotes and line breaks in strings are escaped to keep the message on one line.
  const std::pair<JsonValue, const char*> cases[] = {
      {JsonValue(nullptr), "null"},
      {JsonValue(true), "boolean `true`"},
      {JsonValue(-3), "integer `-3`"},
      {JsonValue(18446744073709551615u), "integer `18446744073709551615`"},
      {JsonValue(1.5), "floating point `1.5`"},
      {JsonValue(2.0), "floating point `2.0`"},
      {JsonValue("say \"hi\"\n"), "string \"say \\\"hi\\\"\\n\""},
      {JsonValue::array(), "sequence"},
      {JsonValue::object(), "map"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(describe_json_value(value), text);
}

} // namespace
} // namespace vesk
