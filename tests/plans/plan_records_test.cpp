// Plans and results as JSON text: the exact form written, and what reading accepts and refuses.
#include "plans/plan_records.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The comparison is with the whole text, so a changed key order or an added space fails here even
// though the JSON would mean the same.
TEST(PlanRecords, WritesCompactJsonWithKeysInFieldOrder) {
  const PlanOperation plan[] = {{"drup", {"install", "--edge", "vesk"}}};
  EXPECT_EQ(write_plan(plan).value(),
            R"([{"executable":"drup","arguments":["install","--edge","vesk"]}])");

  // These cover the edges of writing: a missing exit status becomes null, and the lowest 32-bit
  // value is spelled as a subtraction because 2147483648 does not fit an int.
  const PlanResult results[] = {
      {"drup", {"restart", "vesk"}, 0, "done\n", ""},
      {"drup", {}, std::nullopt, "caf\xc3\xa9 \xe2\x82\xac", "tab\t \"q\" \\ \x01 /"},
      {"drup", {"a b"}, -2147483647 - 1, "", ""},
  };
  // Non-ASCII text stays as raw UTF-8, and only quotes, backslashes and control characters are
  // escaped; the slash is not. The fourth line is an ordinary literal because a raw string would
  // not turn \xc3 into a byte.
  EXPECT_EQ(
      write_plan_results(results).value(),
      R"([{"executable":"drup","arguments":["restart","vesk"],"exit_status":0,)"
      R"("stdout":"done\n","stderr":""},)"
      R"({"executable":"drup","arguments":[],"exit_status":null,)"
      "\"stdout\":\"caf\xc3\xa9 \xe2\x82\xac\",\"stderr\":\"tab\\t \\\"q\\\" \\\\ \\u0001 /\"},"
      R"({"executable":"drup","arguments":["a b"],"exit_status":-2147483648,)"
      R"("stdout":"","stderr":""}])");
  // No results still make a list, "[]", which the reader accepts as an empty one.
  EXPECT_EQ(write_plan_results({}).value(), "[]");
}

// The byte 0xff cannot occur in UTF-8. Writing reports it as an error value instead of replacing
// the byte, which would alter an argument unnoticed.
TEST(PlanRecords, TextThatIsNotUtf8CannotBeWritten) {
  const PlanOperation plan[] = {{"drup", {"\xff"}}};
  const auto written = write_plan(plan);
  // error() may only be read when there is no value, hence the assertion before it.
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, PlanTextError::Kind::Unwritable);
  // The JSON library starts its exception texts with this prefix, which must not reach the
  // message.
  EXPECT_FALSE(written.error().message().starts_with("[json.exception"))
      << written.error().message();
}

TEST(PlanRecords, ReadsKeysInAnyOrderAndIgnoresUnknownOnes) {
  // Ten thousand nested arrays go under an unknown key below: skipping a value must work at any
  // such depth, without a nesting limit refusing the text.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // The "stdout" keys inside "extra" belong to the nested value, so they neither replace the
  // result's own output nor count as repeats of it.
  const auto results = parse_plan_results(
      " \t\r\n[{\"stderr\":\"e\",\"stdout\":\"o\",\"arguments\":[\"x\"],\"executable\":\"drup\","
      "\"extra\":{\"nested\":[1,2,{\"stdout\":null}],\"stdout\":1}},"
      "{\"executable\":\"drup\",\"arguments\":[],\"exit_status\":null,\"stdout\":\"\","
      "\"stderr\":\"\",\"deep\":" +
      deep +
      "},"
      "{\"executable\":\"drup\",\"arguments\":[],\"exit_status\":2147483647,\"stdout\":"
      "\"\\u00e9\\ud83d\\ude00\",\"stderr\":\"\"}] \n");
  ASSERT_TRUE(results.has_value()) << results.error().message();
  const std::vector<PlanResult> expected = {
      {"drup", {"x"}, std::nullopt, "o", "e"},
      {"drup", {}, std::nullopt, "", ""},
      {"drup", {}, 2147483647, "\xc3\xa9\xf0\x9f\x98\x80", ""},
  };
  EXPECT_EQ(*results, expected);

  // Plans follow the same rules as results: any key order, unknown keys ignored.
  const auto plan = parse_plan(R"([{"arguments":["restart","vesk"],"executable":"drup","x":1}])");
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(*plan, (std::vector<PlanOperation>{{"drup", {"restart", "vesk"}}}));
  EXPECT_EQ(parse_plan("[]\n").value(), std::vector<PlanOperation>{});
}

TEST(PlanRecords, WrittenRecordsReadBackUnchanged) {
  // The length 6 is needed for the embedded zero byte; without it the string would end after
  // "nul". The bytes ef bf bd are the replacement character, which is valid text here and must
  // survive.
  const std::vector<PlanResult> results = {
      {"drup", {"run", "a", "set", "k=v w"}, 3, "\xef\xbf\xbd\n", std::string("nul\0in", 6)},
      {"drup", {}, std::nullopt, "", ""},
  };
  EXPECT_EQ(parse_plan_results(write_plan_results(results).value()).value(), results);
}

struct Unreadable {
  const char* text;
  const char* description;
};

TEST(PlanRecords, RefusesTextThatIsNoListOfResults) {
  const char* const ok = R"({"executable":"drup","arguments":[],"stdout":"","stderr":""})";
  const Unreadable cases[] = {
      {R"([{"executable":"drup","arguments":[],"stdout":"a","stdout":"b","stderr":""}])",
       "result 1 has the key \"stdout\" twice"},
      {R"([{"executable":"drup","arguments":[],"stdout":"","stderr":"","x":1,"x":2}])",
       "result 1 has the key \"x\" twice"},
      {R"([{"executable":"drup","arguments":[],"std\u006fut":"a","stdout":"b","stderr":""}])",
       "result 1 has the key \"stdout\" twice"},
      {R"([{"executable":"drup","arguments":[],"stderr":""}])", "result 1 has no key \"stdout\""},
      {R"([{"executable":"drup","arguments":[],"stdout":"","stderr":""},{"arguments":[]}])",
       "result 2 has no key \"executable\""},
      {R"([{"executable":"drup","arguments":[],"exit_status":2147483648,"stdout":"","stderr":""}])",
       "\"exit_status\" of result 1 must be null or an integer in the signed 32-bit range"},
      {R"([{"executable":"drup","arguments":[],"exit_status":-2147483649,"stdout":"","stderr":""}])",
       "\"exit_status\" of result 1 must be null or an integer in the signed 32-bit range"},
      {R"([{"executable":"drup","arguments":[],"exit_status":1.0,"stdout":"","stderr":""}])",
       "\"exit_status\" of result 1 must be null or an integer in the signed 32-bit range"},
      {R"([{"executable":"drup","arguments":[],"exit_status":"0","stdout":"","stderr":""}])",
       "\"exit_status\" of result 1 must be null or an integer in the signed 32-bit range"},
      {R"([{"executable":null,"arguments":[],"stdout":"","stderr":""}])",
       "\"executable\" of result 1 must be a string"},
      {R"([{"executable":"drup","arguments":["a",["b"]],"stdout":"","stderr":""}])",
       "\"arguments\" of result 1 must be an array of strings"},
      {R"([{"executable":"drup","arguments":{},"stdout":"","stderr":""}])",
       "\"arguments\" of result 1 must be an array of strings"},
      {R"([{"executable":"drup","arguments":[1],"stdout":"","stderr":""}])",
       "\"arguments\" of result 1 must be an array of strings"},
      {R"([[]])", "result 1 is not an object"},
      {R"({"executable":"drup"})", "expected a list of results"},
      {R"("[]")", "expected a list of results"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[]\n\n  ]", "trailing characters at line 3 column 3"},
      {"[]\f", "trailing characters at line 1 column 3"},
      {"[]\xc2\xa0", "trailing characters at line 1 column 3"},
      {"[][]", "trailing characters at line 1 column 3"},
  };
  // Messages are compared whole, so a change of wording has to be made in the table too.
  for (const Unreadable& c : cases) {
    SCOPED_TRACE(c.text);
    const auto results = parse_plan_results(c.text);
    ASSERT_FALSE(results.has_value());
    EXPECT_EQ(results.error().kind, PlanTextError::Kind::Unreadable);
    EXPECT_EQ(results.error().message(), c.description);
  }
  // The counterpart to the refusals: this object has the four required keys and no exit status,
  // and is accepted.
  EXPECT_TRUE(parse_plan_results(std::string("[") + ok + "]").has_value());

  // Malformed JSON is described by the reader, with its position.
  for (const char* text :
       {"", "[", "[{\"executable\"", "[\"\xff\"]", "[{\"executable\":\"drup\",]", "[] // x"}) {
    SCOPED_TRACE(text);
    const auto results = parse_plan_results(text);
    ASSERT_FALSE(results.has_value());
    // Either opening will do, since a text may break inside the list or, like "[] // x", go on
    // after a complete one.
    EXPECT_TRUE(results.error().message().starts_with("parse error at line ") ||
                results.error().message().starts_with("trailing characters at line "))
        << results.error().message();
  }
}

} // namespace
} // namespace vesk
