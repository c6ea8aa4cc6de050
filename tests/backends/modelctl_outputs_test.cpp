// The control command's outputs: the three JSON parsers with their refusals
// and places, the "get" text with its value kinds, and the display texts.
#include "backends/modelctl_outputs.hpp"
#include "printers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>

namespace vesk {
namespace {

// A parse result as one comparable line: the record's debug form or
// "error {label}: {message}".
template <typename T> std::string outcome(const vesk::expected<T, ModelctlParseError>& result) {
  // Label and message are joined into one line, so a case checks which command's parser refused as
  // well as why it did.
  if (!result)
    return "error " + result.error().label + ": " + result.error().message;
  return debug_repr(*result);
}

// One input and the single line that outcome() must make of its parse. Neighbouring string
// literals in the tables are joined by the compiler, so a long expected line split over several
// rows is still one text with no breaks in it.
struct Case {
  // Handed to the parser as a C string, so the text ends at its first NUL byte and a case cannot
  // carry one inside.
  const char* output;
  std::string expected;
};

// The parser is a template parameter because each one returns its own record type; outcome()
// deduces that type and brings them all to the same kind of line. The span takes a case table of
// any length.
void expect_cases(std::span<const Case> cases, auto parse) {
  for (const Case& c : cases) {
    // Adds the input to the failure report. The check below is an EXPECT, so one failing row does
    // not hide the rows after it.
    SCOPED_TRACE(c.output);
    EXPECT_EQ(outcome(parse(c.output)), c.expected);
  }
}

// Unlike the reader's refusals this one carries no line and column: the JSON is well formed and it
// is the report as a whole that says too little.
constexpr const char* no_evidence =
    "error modelctl status: missing engine, service, or entrypoint status evidence";

TEST(ModelctlStatus, KeepsTheServicesOfAReportWithEvidence) {
  // One of the three parts is enough as evidence: an engine that is not blank, one service, or one
  // entrypoint, even an entrypoint with no fields. Null, an empty map and an engine of only spaces
  // and tabs count as absent. A report with evidence but no services gives an empty list, which is
  // a success and not a refusal. A field the parser does not know, such as "extra", is passed over
  // whatever its value.
  const Case cases[] = {
      {R"({"engine":"cpu","services":{"server":"active"},"entrypoints":{"ws":{"path":"/run/s"}}})",
       R"([ServiceStatus { name: "server", state: Active }])"},
      {R"({"engine":"cpu"})", "[]"},
      {R"({"entrypoints":{"ws":{}}})", "[]"},
      {R"({"services":{"s":"inactive"},"extra":[1,{"x":null}]})",
       R"([ServiceStatus { name: "s", state: Inactive }])"},
      // By name in byte order, each state text mapped exactly.
      {R"({"services":{"zeta":"failed","alpha":"active","Beta":"Active","b":"activating"}})",
       R"([ServiceStatus { name: "Beta", state: Other("Active") }, )"
       R"(ServiceStatus { name: "alpha", state: Active }, )"
       R"(ServiceStatus { name: "b", state: Other("activating") }, )"
       R"(ServiceStatus { name: "zeta", state: Failed }])"},
      {" \n\t{\"engine\":\"gpu\"}\r\n ", "[]"},
      {"{}", no_evidence},
      {R"({"engine":" \t ","services":{},"entrypoints":null})", no_evidence},
      {R"({"engine":null,"services":null,"entrypoints":{}})", no_evidence},
  };
  expect_cases(cases, parse_modelctl_status);
}

TEST(ModelctlStatus, RefusesWithTheReadersMessageAndItsPlace) {
  const Case cases[] = {
      {R"({"engine":"cpu","engine":"gpu"})",
       "error modelctl status: duplicate field `engine` at line 1 column 17"},
      {R"({"services":{"s":"active","s":"failed"}})",
       "error modelctl status: duplicate key \"s\" at line 1 column 27"},
      {R"({"entrypoints":{"ws":{"path":"a","path":"b"}}})",
       "error modelctl status: duplicate key \"path\" at line 1 column 34"},
      {"[]", "error modelctl status: invalid type: sequence, expected struct RawStatus at line 1 "
             "column 1"},
      {R"({"services":["server"]})",
       "error modelctl status: invalid type: sequence, expected a map at line 1 column 13"},
      {R"({"services":{"server":5}})",
       "error modelctl status: invalid type: integer `5`, expected a string at line 1 column 23"},
      {"{\n  \"engine\": \"cpu\",\n  \"services\": {\n    \"server\": true\n  }\n}",
       "error modelctl status: invalid type: boolean `true`, expected a string at line 4 column "
       "15"},
      {R"({"engine":7})",
       "error modelctl status: invalid type: integer `7`, expected a string at line 1 column 11"},
      {R"({"entrypoints":{"ws":null}})",
       "error modelctl status: invalid type: null, expected a map at line 1 column 22"},
      {R"({"entrypoints":{"ws":{"port":8080}}})",
       "error modelctl status: invalid type: integer `8080`, expected a string at line 1 column "
       "30"},
      {R"({"engine":"cpu"} {"engine":"cpu"})",
       "error modelctl status: parse error at line 1, column 18: syntax error while parsing value "
       "- unexpected '{'; expected end of input"},
      {"", "error modelctl status: parse error at line 1, column 1: syntax error while parsing "
           "value - unexpected end of input; expected '[', '{', or a literal"},
  };
  expect_cases(cases, parse_modelctl_status);
}

TEST(ModelctlStatus, ARefusalBecomesABackendErrorOfItsSurface) {
  // An empty object is valid JSON, so this refusal comes from the evidence rule. The backend error
  // takes label and message as one text, the same that outcome() shows after "error ", and leaves
  // its second text empty.
  const auto refused = parse_modelctl_status("{}");
  // Stops the test here, since there is an error to read only when the parse was refused.
  ASSERT_FALSE(refused);
  EXPECT_EQ(backend_error_from_parse(refused.error(), BackendSurface::status),
            (BackendError{"modelctl status: missing engine, service, or entrypoint status evidence",
                          "", BackendSurface::status}));
}

TEST(ModelctlModels, KeepsNamesAsListedAndTheActiveModel) {
  // Names are neither sorted nor made unique, and an empty one is kept, but each entry must have
  // one. The active model need not be in the list: "x" is kept though no entry has that name. A
  // repeated "description" passes because the parser does not read that field, while a repeated
  // "name" is refused. A missing name has no place of its own, so the error points at the opening
  // brace of its entry, column 12.
  const Case cases[] = {
      {R"({"models":[{"name":"b","size":3},{"name":""},{"name":"b"}],"active-model":"x"})",
       R"(ModelOptions { models: ["b", "", "b"], active_model: Some("x") })"},
      {"{}", "ModelOptions { models: [], active_model: None }"},
      {R"({"models":null,"active-model":null})", "ModelOptions { models: [], active_model: None }"},
      {R"({"models":[{"name":"a","description":"d","description":"e"}]})",
       R"(ModelOptions { models: ["a"], active_model: None })"},
      {R"({"models":[{"description":"d"}]})",
       "error modelctl list-models: missing field `name` at line 1 column 12"},
      {R"({"models":[null]})", "error modelctl list-models: invalid type: null, expected struct "
                               "RawModelOption at line 1 column 12"},
      {R"({"models":[{"name":"a","name":"b"}]})",
       "error modelctl list-models: duplicate field `name` at line 1 column 24"},
      {R"({"models":{"name":"a"}})",
       "error modelctl list-models: invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"active-model":1.5})", "error modelctl list-models: invalid type: floating point "
                                  "`1.5`, expected a string at line 1 column 17"},
  };
  expect_cases(cases, parse_model_options);
}

// The reader quotes the bytes it read last, and stops on the first byte it
// cannot take, even inside a character: the message keeps every whole
// character of the quote, so a valid output never gives a message that is
// not UTF-8.
TEST(ModelctlModels, AParseErrorQuotesWholeCharactersOnly) {
  // Columns count bytes, not characters. In the first row the two characters of the name take
  // three bytes each, columns 21 to 26, which puts the stray text after the closing brace at
  // column 32; counted in characters it would be 28. The reader has by then taken only the first
  // byte of that stray character, so the quote ends at the space before it.
  const Case cases[] = {
      {"{\"models\":[{\"name\":\"日本\"}]} 日本",
       "error modelctl list-models: parse error at line 1, column 32: syntax error while parsing "
       "value - invalid literal; last read: '\"日本\"}]} '; expected end of input"},
      {"{\"models\":[{\"name\":\"日本\"}],\"active-model\":日本}",
       "error modelctl list-models: parse error at line 1, column 46: syntax error while parsing "
       "value - invalid literal; last read: '\"active-model\":'"},
      {"{\"models\":[{\"name\":-日本}]}",
       "error modelctl list-models: parse error at line 1, column 21: syntax error while parsing "
       "value - invalid number; expected digit after '-'; last read: '-'"},
      {"{\"models\":[{\"name\":\"日本\tx\"}]}",
       "error modelctl list-models: parse error at line 1, column 27: syntax error while parsing "
       "value - invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t; "
       "last read: '\"日本<U+0009>'"},
  };
  expect_cases(cases, parse_model_options);
  // Checks the bytes themselves, apart from the expected texts above. The length is passed, so
  // g_utf8_validate looks at the whole message and also refuses a NUL byte inside it.
  for (const Case& c : cases) {
    const auto refused = parse_model_options(c.output);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(g_utf8_validate(refused.error().message.data(),
                                static_cast<gssize>(refused.error().message.size()), nullptr))
        << c.output;
  }
}

TEST(ModelctlEngines, AnEngineIsCompatibleOnlyWhenMarkedSo) {
  // A missing mark and a null one both read as false, but a mark of another type is an error:
  // "yes" is refused and does not quietly become false. The active engine is kept as named, even
  // when, like "gpu" here, it is not marked compatible.
  const Case cases[] = {
      {R"({"engines":[{"name":"cpu","compatible":true},{"name":"gpu"},)"
       R"({"name":"npu","compatible":null}],"active-engine":"gpu"})",
       R"(EngineOptions { engines: [EngineOption { name: "cpu", compatible: true }, )"
       R"(EngineOption { name: "gpu", compatible: false }, )"
       R"(EngineOption { name: "npu", compatible: false }], active_engine: Some("gpu") })"},
      {R"({"engines":null})", "EngineOptions { engines: [], active_engine: None }"},
      {R"({"engines":[{"name":"cpu","compatible":"yes"}]})",
       "error modelctl list-engines: invalid type: string \"yes\", expected a boolean at line 1 "
       "column 40"},
      {R"({"active-engine":"a","active-engine":"b"})",
       "error modelctl list-engines: duplicate field `active-engine` at line 1 column 22"},
  };
  expect_cases(cases, parse_engine_options);
}

TEST(ModelctlConfig, ReadsEachValueAsItsKind) {
  // The kinds are told apart by the whole text: exactly "true" or "false", then a whole number
  // that fits 64 signed bits, then a decimal number, and Text for what is left.
  // 9223372036854775807 is the largest Integer, so one more becomes a Float. One leading sign is
  // allowed, hence "+-5" is Text, and only ASCII digits count as digits. A number too large or too
  // small for a double is still a Float, an infinity or a zero with its sign, also when the
  // exponent itself fits no 64-bit integer.
  const std::pair<const char*, const char*> cases[] = {
      {"300", "Integer(300)"},
      {"0.5", "Float(0.5)"},
      {"true", "Bool(true)"},
      {"false", "Bool(false)"},
      {"user", "Text(\"user\")"},
      {"True", "Text(\"True\")"},
      {"1e3", "Float(1000)"},
      {"+7", "Integer(7)"},
      {"-0", "Integer(0)"},
      {"007", "Integer(7)"},
      {"-", "Text(\"-\")"},
      {"+", "Text(\"+\")"},
      {"+-5", "Text(\"+-5\")"},
      {"9223372036854775807", "Integer(9223372036854775807)"},
      {"-9223372036854775808", "Integer(-9223372036854775808)"},
      {"9223372036854775808", "Float(9223372036854775808)"},
      {"1e400", "Float(inf)"},
      {"-1e400", "Float(-inf)"},
      {"1e-400", "Float(0)"},
      {"-1e-400", "Float(-0)"},
      {"1e99999999999999999999", "Float(inf)"},
      {"0.00000000000000000000000000000000001e-300", "Float(0)"},
      {"inf", "Float(inf)"},
      {"-Infinity", "Float(-inf)"},
      {"+INF", "Float(inf)"},
      {"NaN", "Float(nan)"},
      {"-nan", "Float(nan)"},
      {"nan(1)", "Text(\"nan(1)\")"},
      {"0x10", "Text(\"0x10\")"},
      {".5", "Float(0.5)"},
      {"5.", "Float(5)"},
      {".", "Text(\".\")"},
      {"1e", "Text(\"1e\")"},
      {"1e+5", "Float(100000)"},
      {"1_000", "Text(\"1_000\")"},
      {"١٢", "Text(\"١٢\")"},
      {"", "Text(\"\")"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(debug_repr(read_config_value(text)), expected);
  }
  // These look at the values directly and do not rely on the debug form. Equality could not do it:
  // -0.0 equals 0.0, and NaN equals nothing.
  EXPECT_TRUE(std::signbit(std::get<double>(read_config_value("-1e-400"))));
  EXPECT_TRUE(std::isnan(std::get<double>(read_config_value("-nan"))));
}

TEST(ModelctlConfig, ReadsKeyValueLines) {
  const Case cases[] = {
      {"sleep-idle-seconds: 300\nstream-partial-cadence-seconds: 0.5\nstreaming: true\n"
       "shared: user\n",
       R"({"shared": Text("user"), "sleep-idle-seconds": Integer(300), )"
       R"("stream-partial-cadence-seconds": Float(0.5), "streaming": Bool(true)})"},
      {"ws.unix-socket: /run/user/1000/s.sock\nurl:  http://h:8/x \na: b: c",
       R"({"a": Text("b: c"), "url": Text("http://h:8/x"), "ws.unix-socket": )"
       R"(Text("/run/user/1000/s.sock")})"},
      {"k: 1\r\nk: two\r\n\r\n# k: 3\n  \t\nempty:", R"({"empty": Text(""), "k": Text("two")})"},
      {"trimmed key \t:\t4 ", R"({"trimmed key": Integer(4)})"},
      {"", "{}"},
      {"\n\n# only comments\n   \n", "{}"},
      {"a: 1\n b: 2", "error modelctl get: nested content on line 2"},
      {"  # not a comment", "error modelctl get: nested content on line 1"},
      {"\xC2\xA0x: 1", "error modelctl get: nested content on line 1"},
      {"a: 1\n\nno colon", "error modelctl get: missing ':' on line 3"},
      {": value", "error modelctl get: empty key on line 1"},
      {"a: 1\n \t : x\nno colon", "error modelctl get: nested content on line 2"},
      {"a: 1\n: x\nno colon", "error modelctl get: empty key on line 2"},
  };
  expect_cases(cases, parse_modelctl_config);
}

TEST(ConfigValueText, WritesTheShortestTextThatReadsBack) {
  // Floats are written without an exponent. The double nearest to 1e23 is exactly
  // 99999999999999991611392, so those digits appear. A whole Float gets no decimal point: 300.0
  // becomes "300", which reads back as an Integer. Zero keeps its sign and NaN has none. An unset
  // value and no value at all both give empty text.
  const std::pair<std::optional<ConfigValue>, const char*> cases[] = {
      {ConfigValue(0.5), "0.5"},
      {ConfigValue(300.0), "300"},
      {ConfigValue(1e-7), "0.0000001"},
      {ConfigValue(1e23), "99999999999999991611392"},
      {ConfigValue(-0.0), "-0"},
      {ConfigValue(std::numeric_limits<double>::infinity()), "inf"},
      {ConfigValue(-std::numeric_limits<double>::infinity()), "-inf"},
      {ConfigValue(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {ConfigValue(-std::numeric_limits<double>::quiet_NaN()), "nan"},
      {ConfigValue(true), "true"},
      {ConfigValue(false), "false"},
      {ConfigValue(std::int64_t{-42}), "-42"},
      {ConfigValue(std::string("a: b")), "a: b"},
      {ConfigValue(ConfigUnset{}), ""},
      {std::nullopt, ""},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(format_config_value(value), expected);
  }
}

TEST(ConfigValueText, RandomFiniteFloatsReadBackAsThemselves) {
  // The seed is fixed and the standard defines this generator's sequence, so a failure comes back
  // on the next run.
  std::mt19937_64 random(20240613);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, not random numbers in a range, spread the values over all exponents, both signs
    // and the subnormals.
    const double value = std::bit_cast<double>(random());
    // Infinities and NaNs are about one pattern in 2048; their texts are checked in the table
    // above.
    if (!std::isfinite(value))
      continue;
    const std::string text = format_config_value(ConfigValue(value));
    SCOPED_TRACE(text);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos);
    double back = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc());
    ASSERT_EQ(end, text.data() + text.size());
    // Compares bits because == would let 0 pass for -0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value));
    // What "get" prints in this form is read as the same Float again
    // (whole numbers read as Integers where they fit).
    if (text.find('.') != std::string::npos)
      ASSERT_EQ(read_config_value(text), ConfigValue(value));
  }
}

TEST(ConfigValueEquality, IsTheSameCaseWithAnEqualValue) {
  // Within a kind the values compare as their own type does, so floats follow the usual
  // floating-point rules.
  EXPECT_EQ(ConfigValue(0.0), ConfigValue(-0.0));
  EXPECT_NE(ConfigValue(std::numeric_limits<double>::quiet_NaN()),
            ConfigValue(std::numeric_limits<double>::quiet_NaN()));
  // The kind counts before the value: Integer 1 and Float 1.0 differ, though both are written as
  // "1".
  EXPECT_NE(ConfigValue(std::int64_t{1}), ConfigValue(1.0));
  EXPECT_NE(ConfigValue(std::string("true")), ConfigValue(true));
  EXPECT_EQ(ConfigValue(ConfigUnset{}), ConfigValue(ConfigUnset{}));
}

TEST(BackendSurfaces, HaveAWordAndALabel) {
  // The word repeats the enumerator's name; the label is the text for people, and the one that
  // opens a failure line.
  const std::tuple<BackendSurface, const char*, const char*> cases[] = {
      {BackendSurface::drup_inventory, "drup_inventory", "Installed drups"},
      {BackendSurface::connections, "connections", "Model connections"},
      {BackendSurface::modelctl_app, "modelctl_app", "Model control command"},
      {BackendSurface::modelctl_config, "modelctl_config", "Model settings"},
      {BackendSurface::status, "status", "Model status"},
      {BackendSurface::models, "models", "Available models"},
      {BackendSurface::engines, "engines", "Available engines"},
  };
  for (const auto& [surface, word, label] : cases) {
    EXPECT_EQ(backend_surface_word(surface), word);
    EXPECT_EQ(backend_surface_label(surface), label);
  }
  // The line names the surface and the message, redacted, never the
  // standard error.
  EXPECT_EQ(
      format_redacted_failure_line(new_backend_error(
          BackendSurface::status, "command exited with status 1: password=hunter2", "api-key=abc")),
      "Model status: command exited with status 1: password=[redacted]");
}

TEST(ServiceLines, NameEachServiceWithItsStateLabel) {
  // The services are not in name order here, so the lines below also show that formatting keeps
  // the order it is given.
  const std::vector<ServiceStatus> services = {
      {"server", ServiceState::from_report("active")},
      {"worker", ServiceState::from_report("inactive")},
      {"gpu", ServiceState::from_report("failed")},
      {"x", ServiceState::from_report("activating")},
  };
  EXPECT_EQ(format_service_lines(services),
            (std::vector<std::string>{"server: Active", "worker: Inactive", "gpu: Failed",
                                      "x: Unknown (activating)"}));
  // Even an empty report keeps its parentheses, so an unknown state shows what was reported, here
  // nothing.
  EXPECT_EQ(service_state_label(ServiceState::from_report("")), "Unknown ()");
}

} // namespace
} // namespace vesk
