// Provider connections: the provider test, what is connected to vesk:backend,
// the slot comparisons, and one answer read through the drupd reader.
#include "adapters/drupd_envelope.hpp"
#include "backends/backend_connections.hpp"
#include "drupd/json_record.hpp"
#include "printers.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Checks how content slots become a record of three lists: the providers on offer, the active
// connection among them, and other slots connected to this plug. Most cases build slots by hand
// and compare the whole parsed record, while the last test sends JSON text through the reader
// first. Parsed provider slots carry no app, and since the app takes part in comparisons, a slot
// that has one does not match them. Lists come out sorted and without duplicates, so the order of
// the answer does not matter.
const PlugReference backend_plug{"vesk", "backend"};

// A content slot with the attributes given as JSON object text.
ContentSlot slot(std::string drup, std::string name, const char* attrs,
                 std::vector<PlugReference> plugs = {}) {
  ContentSlot out{std::move(drup), std::move(name), {}, std::move(plugs)};
  const JsonValue parsed = JsonValue::parse(attrs);
  for (const auto& [key, value] : parsed.items())
    out.attrs.emplace(key, value);
  return out;
}

// Leaves the app empty, as parsing does; a slot with an app would not equal the parsed one.
ProviderSlot provider(std::string package, std::string name) {
  return ProviderSlot{std::move(package), std::move(name), std::nullopt};
}

// The two texts differ in the task alone. The first makes a provider of a slot from any package,
// the second just of one from a family package such as vesk-whisper.
constexpr const char* stt_content = R"({"content":"inference-provider","task":"speech-to-text"})";
constexpr const char* provider_only = R"({"content":"inference-provider"})";

TEST(BackendConnections, SortsSlotsIntoProvidersActiveAndOthers) {
  const ProviderSlot whisper = provider("vesk-whisper", "asr");
  const ProviderSlot parakeet = provider("vesk-parakeet", "asr");
  const ProviderSlot outside = provider("acme-asr", "stt");
  // A slot is a provider when its content is the string "inference-provider" and either its task
  // is the string "speech-to-text" or its package belongs to the family. So acme-asr with the task
  // in an array is not one, while vesk-parakeet with task 7 is. Matching is exact in case, for the
  // attributes as for the plug: "Vesk" or "Backend" does not connect. Slots connected without
  // being providers go to the third list, and unconnected ones that are no providers are left out.
  const struct {
    const char* name;
    std::vector<ContentSlot> slots;
    BackendConnections expected;
  } cases[] = {
      {"no slots", {}, {}},
      {"a slot listed twice is one provider",
       {slot("vesk-whisper", "asr", stt_content, {backend_plug}),
        slot("vesk-whisper", "asr", stt_content, {backend_plug})},
       {{whisper}, {ActiveConnection::One{whisper}}, {}}},
      {"two connected providers are several, in order",
       {slot("vesk-whisper", "asr", stt_content, {backend_plug}),
        slot("vesk-parakeet", "asr", stt_content, {backend_plug})},
       {{parakeet, whisper}, {ActiveConnection::Several{{parakeet, whisper}}}, {}}},
      {"speech-to-text from any package is a provider",
       {slot("acme-asr", "stt", stt_content)},
       {{outside}, {}, {}}},
      {"without the task only a family package is one",
       {slot("acme-asr", "stt", provider_only), slot("vesk-whisper", "asr", provider_only)},
       {{whisper}, {}, {}}},
      {"a family package with another task, or a non-string task, is one",
       {slot("vesk-whisper", "asr", R"({"content":"inference-provider","task":"translation"})"),
        slot("vesk-parakeet", "asr", R"({"content":"inference-provider","task":7})"),
        slot("acme-asr", "stt", R"({"content":"inference-provider","task":["speech-to-text"]})")},
       {{parakeet, whisper}, {}, {}}},
      {"a connected slot that is no provider is another connection",
       {slot("acme-tools", "files", R"({"content":"models"})", {backend_plug}),
        slot("vesk-whisper", "asr", R"({"content":7,"task":"speech-to-text"})", {backend_plug})},
       {{}, {}, {provider("acme-tools", "files"), whisper}}},
      {"other plugs do not matter; only vesk:backend connects",
       {slot("vesk-whisper", "asr", stt_content,
             {{"acme", "backend"}, backend_plug, {"vesk", "hud"}}),
        slot("vesk-parakeet", "asr", stt_content, {{"acme", "backend"}, {"Vesk", "backend"}}),
        slot("acme-tools", "files", "{}", {{"vesk", "Backend"}})},
       {{parakeet, whisper}, {ActiveConnection::One{whisper}}, {}}},
      {"attributes of any kind are read",
       {slot("acme-asr", "stt",
             R"({"content":"inference-provider","task":"speech-to-text","n":1.5,)"
             R"("nested":{"a":[1,{"b":null}]},"flag":true,"none":null})")},
       {{outside}, {}, {}}},
      {"a content in another case is no provider",
       {slot("vesk-whisper", "asr", R"({"content":"Inference-Provider"})", {backend_plug})},
       {{}, {}, {whisper}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BackendConnections parsed = parse_backend_connections(ContentConnections{c.slots});
    EXPECT_EQ(parsed, c.expected);
    for (const ProviderSlot& s : parsed.providers)
      EXPECT_EQ(s.app, std::nullopt);
  }
}

TEST(ProviderSlots, AnAppMakesADifferentSlot) {
  const ProviderSlot bare = provider("vesk-whisper", "asr");
  // Three slots with equal package and name that differ only in the app: none, modelctl and
  // config.
  ProviderSlot with_app = bare;
  with_app.app = "vesk-whisper.modelctl";
  ProviderSlot other_app = bare;
  other_app.app = "vesk-whisper.config";
  const BackendConnections one =
      parse_backend_connections({{slot("vesk-whisper", "asr", stt_content, {backend_plug})}});

  EXPECT_TRUE(is_sole_active_provider(one, bare));
  // The package and name match the connected slot, but the app does not, so this is not the active
  // provider.
  EXPECT_FALSE(is_sole_active_provider(one, with_app));
  EXPECT_TRUE(contains_provider_slot(bare, one.providers));
  EXPECT_FALSE(contains_provider_slot(with_app, one.providers));
  EXPECT_TRUE(same_provider_slots({bare, with_app}, {bare, with_app}));
  EXPECT_FALSE(same_provider_slots({bare, with_app}, {bare, other_app}));
  // Lists of unequal length differ even when they hold the same slot, so a repeated slot is not
  // folded away here.
  EXPECT_FALSE(same_provider_slots({bare}, {bare, bare}));
  EXPECT_FALSE(
      same_active_connection({ActiveConnection::One{bare}}, {ActiveConnection::One{with_app}}));
  // Absent sorts before present, and apps compare byte-wise.
  EXPECT_LT(bare, with_app);
  // "vesk-whisper.config" comes before "vesk-whisper.modelctl" because c sorts before m.
  EXPECT_LT(other_app, with_app);
  // The package decides before the name does: "vesk" is a prefix of "vesk-a" and sorts first,
  // although its slot name z is the later one.
  EXPECT_LT(provider("vesk", "z"), provider("vesk-a", "a"));
}

TEST(ProviderSlots, ConnectedProvidersFollowTheActiveConnection) {
  const ProviderSlot a = provider("a", "s");
  const ProviderSlot b = provider("b", "s");
  const BackendConnections none = parse_backend_connections({});
  const BackendConnections one = parse_backend_connections(
      {{slot("a", "s", stt_content, {backend_plug}), slot("b", "s", stt_content)}});
  // Given as b then a, so that the expected a, b below shows the sorting rather than the input
  // order.
  const BackendConnections several = parse_backend_connections(
      {{slot("b", "s", stt_content, {backend_plug}), slot("a", "s", stt_content, {backend_plug})}});

  EXPECT_EQ(connected_providers(none), std::vector<ProviderSlot>{});
  EXPECT_EQ(connected_providers(one), std::vector<ProviderSlot>{a});
  EXPECT_EQ(connected_providers(several), (std::vector<ProviderSlot>{a, b}));
  // Slot a is connected, but not alone. Code that wants to know whether a is connected at all has
  // to look in connected_providers.
  EXPECT_FALSE(is_sole_active_provider(several, a));
  EXPECT_TRUE(same_active_connection(active_connection(several), several.active));
  EXPECT_FALSE(same_active_connection(none.active, one.active));
  EXPECT_EQ(clone_backend_connections(several), several);
}

TEST(BackendConnections, ReadsADrupdAnswerWithAttributesOfEveryKind) {
  // The first slot repeats its content key and holds a number of 18446744073709551615, the largest
  // unsigned 64-bit value and too big for a signed one; neither may fail the read. The other slots
  // leave out attrs, connections or both. acme/files has no attributes but is connected, so it
  // ends up among the other connections, while acme/other is neither connected nor a provider and
  // appears nowhere.
  const char* answer = R"({
    "plugs": [{"drup": "vesk", "plug": "backend"}],
    "slots": [
      {"drup": "vesk-parakeet", "slot": "asr",
       "attrs": {"content": "inference-provider", "task": "speech-to-text", "none": null,
                 "flag": false, "count": 3, "ratio": 0.25, "big": 18446744073709551615,
                 "list": [1, "two", [3]], "map": {"deep": {"deeper": {}}},
                 "content": "inference-provider"},
       "connections": [{"drup": "vesk", "plug": "backend"}]},
      {"drup": "vesk-whisper", "slot": "asr",
       "attrs": {"content": "inference-provider"}},
      {"drup": "acme", "slot": "files", "connections": [{"drup": "vesk", "plug": "backend"}]},
      {"drup": "acme", "slot": "other"}
    ]})";
  const auto json = parse_json_keeping_duplicates(answer);
  ASSERT_TRUE(json) << json.error();
  const auto read = read_content_connections(*json);
  ASSERT_TRUE(read) << read.error();
  // Nested attributes come through the reader unchanged, although sorting the slots looks at
  // content and task alone.
  EXPECT_EQ(read->slots[0].attrs.at("map"), JsonValue::parse(R"({"deep":{"deeper":{}}})"));
  EXPECT_EQ(parse_backend_connections(*read),
            (BackendConnections{{provider("vesk-parakeet", "asr"), provider("vesk-whisper", "asr")},
                                {ActiveConnection::One{provider("vesk-parakeet", "asr")}},
                                {provider("acme", "files")}}));

  // A slot without its name fails the whole answer.
  const auto broken = parse_json_keeping_duplicates(R"({"slots":[{"drup":"vesk-whisper"}]})");
  // The text is valid JSON, so the refusal that follows comes from the reader and not from the
  // parser.
  ASSERT_TRUE(broken);
  const auto refused = read_content_connections(*broken);
  // One bad slot yields an error and no partial list, so a damaged answer cannot pass for one with
  // fewer providers.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "missing field `slot`");
}

} // namespace
} // namespace vesk
