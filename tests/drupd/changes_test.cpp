// Change records: reading one change and a list, the download percent, the
// progress the interface shows and the word test on summaries.
#include "drupd/drup_changes.hpp"
#include "parsed_json.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesk {
namespace {

using test::parsed;

// Checks the path of a change record from JSON to what is shown of it. parse_change and
// parse_change_list turn parsed text into records or into an error message, and the first three
// tests pin both outcomes. The progress tests skip the JSON and build ChangeTask values with the
// task helper, then ask install_download_percent and read_change_progress about them. The two
// functions pick their tasks by different rules, so their tables must not be merged. The last test
// covers the word search and needs no record.
TEST(ChangeRecords, AFullChangeReadsEveryField) {
  // Keys the record has no place for, such as spawn-time and a task's own id and summary, are
  // dropped without complaint. The second task has neither progress nor data and gets empty ones.
  auto change = parse_change(parsed(R"({
      "id":"42","kind":"install-drup","summary":"Install \"vesk-whisper\" drup",
      "status":"Doing","ready":false,"err":null,"spawn-time":"2024-01-01","data":{"x":1},
      "tasks":[{"id":"1","kind":"download-drup","summary":"skipped","status":"Doing",
                "progress":{"label":"vesk-whisper","done":10,"total":300},
                "data":{"affected-drups":["vesk-whisper"]}},
               {"kind":"link-drup","status":"Do"}]})"));
  ASSERT_TRUE(change) << change.error();
  EXPECT_EQ(*change,
            (ChangeInProgress{
                .id = "42",
                .kind = "install-drup",
                .ready = false,
                .status = "Doing",
                .err = std::nullopt,
                .summary = "Install \"vesk-whisper\" drup",
                .tasks = {{"download-drup", "Doing", {"vesk-whisper", 10, 300}, {{"vesk-whisper"}}},
                          {"link-drup", "Do", {}, {}}},
            }));
}

TEST(ChangeRecords, RefusalsNameTheFieldAndTheFault) {
  // An empty message means that the text is accepted. Only summary is required in a change, and
  // kind and status in each task. A known key may not come twice, while an unknown one may. A null
  // is fine for err but not for summary.
  const std::pair<const char*, const char*> cases[] = {
      // Accepted: only a summary; err as text; unknown keys twice.
      {R"({"summary":"s"})", ""},
      {R"({"summary":"s","err":"boom","other":1,"other":[2]})", ""},
      {R"({"id":"1"})", "missing field `summary`"},
      {R"({"summary":"s","id":"1","id":"2"})", "duplicate field `id`"},
      {R"({"summary":"s","err":5})", "invalid type: integer `5`, expected a string"},
      {R"({"summary":"s","ready":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"summary":null})", "invalid type: null, expected a string"},
      {R"(["s"])", "invalid type: sequence, expected struct ChangeInProgress"},
      {R"({"summary":"s","tasks":{}})", "invalid type: map, expected a sequence"},
      {R"({"summary":"s","tasks":["t"]})",
       "invalid type: string \"t\", expected struct ChangeTask"},
      {R"({"summary":"s","tasks":[{"summary":"t","kind":"k"}]})", "missing field `status`"},
      {R"({"summary":"s","tasks":[{"status":"Doing"}]})", "missing field `kind`"},
      {R"({"summary":"s","tasks":[{"kind":"k","status":"Do","progress":{"done":-1}}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"summary":"s","tasks":[{"kind":"k","status":"Do","progress":{"total":1.5}}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"summary":"s","tasks":[{"kind":"k","status":"Do","progress":[]}]})",
       "invalid type: sequence, expected struct TaskProgress"},
      {R"({"summary":"s","tasks":[{"kind":"k","status":"Do","data":{"affected-drups":[1]}}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"summary":"s","tasks":[{"kind":"k","status":"Do","data":{"affected-drups":"a"}}]})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"summary":"s","tasks":[{"kind":"k","status":"Do","kind":"j"}]})",
       "duplicate field `kind`"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto change = parse_change(parsed(text));
    // Success is mapped to an empty string so that accepted and refused texts share one
    // comparison.
    EXPECT_EQ(change ? std::string() : change.error(), message);
  }

  auto bare = parse_change(parsed(R"({"summary":"s"})"));
  ASSERT_TRUE(bare);
  // Fields that are absent take the defaults of the struct, so such a change counts as not ready
  // and has no tasks.
  EXPECT_EQ(*bare, (ChangeInProgress{.summary = "s"}));
}

TEST(ChangeRecords, AListKeepsTheChangesThatAreNotReadyInOrder) {
  // The first element has no ready key and is kept, since a missing one reads as false. Only the
  // second is filtered out.
  auto list = parse_change_list(parsed(R"([{"id":"1","summary":"a"},
                                           {"id":"2","summary":"b","ready":true},
                                           {"id":"3","summary":"c","ready":false}])"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "1");
  EXPECT_EQ((*list)[1].id, "3");

  auto object = parse_change_list(parsed(R"({"id":"1","summary":"a"})"));
  ASSERT_FALSE(object);
  // A single change is not treated as a list of one.
  EXPECT_EQ(object.error(), "invalid type: map, expected a sequence");
  // A refused element refuses the whole list, even a ready one.
  auto refused = parse_change_list(parsed(R"([{"summary":"a"},{"ready":true}])"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "missing field `summary`");
}

// The label comes last here so that it can be left out, although it is the first member of the
// progress. The list of affected names stays empty.
ChangeTask task(std::string kind, std::string status, std::uint64_t done, std::uint64_t total,
                std::string label = "") {
  return ChangeTask{std::move(kind), std::move(status), {std::move(label), done, total}, {}};
}

TEST(ChangeProgress, DownloadPercentFromTheDownloadTasks) {
  constexpr std::uint64_t max = UINT64_MAX;
  struct Case {
    const char* name;
    std::vector<ChangeTask> tasks;
    std::uint64_t expected_bytes;
    std::optional<int> percent;
  };
  // The percent is the sum of done over the sum of total for the download tasks, finished ones
  // included, but only while at least one of them is Doing. In the first case (100 + 0) * 100 /
  // (100 + 300) = 25. An expected size of 1000 replaces the 400 because it is larger, which gives
  // 10. Counting the link task in the "other tasks" case would give 99 instead of 25.
  const Case cases[] = {
      {"a finished and a running download",
       {task("download-drup", "Done", 100, 100), task("download-drup", "Doing", 0, 300)},
       0,
       25},
      {"the expected size is the larger denominator",
       {task("download-drup", "Done", 100, 100), task("download-drup", "Doing", 0, 300)},
       1000,
       10},
      {"a smaller expected size changes nothing",
       {task("download-drup", "Doing", 50, 200)},
       100,
       25},
      {"rounded down", {task("download-drup", "Doing", 2, 3)}, 0, 66},
      {"done beyond the total counts as the total",
       {task("download-drup", "Doing", 50, 40)},
       0,
       100},
      {"a total of 1 is no download", {task("download-drup", "Doing", 5, 1)}, 0, std::nullopt},
      {"all downloads done", {task("download-drup", "Done", 10, 10)}, 0, std::nullopt},
      {"a running task that is not a download",
       {task("link-drup", "Doing", 1, 10), task("download-drup", "Done", 5, 10)},
       0,
       std::nullopt},
      {"the kind must begin with download-",
       {task("xdownload-drup", "Doing", 1, 10)},
       0,
       std::nullopt},
      {"the bare prefix is a download kind", {task("download-", "Doing", 1, 4)}, 0, 25},
      {"status compared exactly", {task("download-drup", "doing", 1, 4)}, 0, std::nullopt},
      {"other tasks do not count",
       {task("download-drup", "Doing", 1, 4), task("link-drup", "Done", 1000, 1000)},
       0,
       25},
      {"no tasks", {}, 0, std::nullopt},
      {"sums beyond 64 bits",
       {task("download-drup", "Doing", max, max), task("download-drup", "Doing", max, max),
        task("download-drup", "Doing", 0, max), task("download-drup", "Doing", 0, max)},
       0,
       50},
      {"expected size at the maximum", {task("download-drup", "Doing", max / 2, max)}, max, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChangeInProgress change{.summary = "s", .tasks = c.tasks};
    // In the 64-bit overflow case the sums are twice and four times the maximum, so they need a
    // wider type to reach 50. With max / 2 of max the result is 49, because the maximum is odd and
    // its half is rounded down.
    const std::optional<std::uint8_t> percent = install_download_percent(change, c.expected_bytes);
    // Widened to int so that it compares with the table and a failure prints a number instead of a
    // character.
    EXPECT_EQ(percent ? std::optional<int>(*percent) : std::nullopt, c.percent);
  }
}

TEST(ChangeProgress, TheShownProgressIsTheFirstRunningLabelledDownload) {
  struct Case {
    const char* name;
    std::vector<ChangeTask> tasks;
    InstallProgress progress;
  };
  // Here a total of 1 is accepted, unlike in the percent, and only 0 is refused. A task with an
  // empty label is passed over, but a label such as "abc+" still counts although no name is left
  // after the plus. When no task qualifies, the summary of the change is shown.
  const Case cases[] = {
      {"a running download",
       {task("download-drup", "Doing", 5, 10, "vesk-whisper")},
       InstallBytes{"vesk-whisper", 5, 10}},
      {"the name follows the first plus",
       {task("download-drup", "Doing", 5, 10, "a+b+c")},
       InstallBytes{"b+c", 5, 10}},
      {"a plus at the end leaves no name",
       {task("download-drup", "Doing", 1, 2, "abc+")},
       InstallBytes{"", 1, 2}},
      {"done is capped at the total",
       {task("download-drup", "Doing", 50, 1, "x")},
       InstallBytes{"x", 1, 1}},
      {"an unlabelled download is skipped",
       {task("download-drup", "Doing", 1, 10, ""), task("download-drup", "Doing", 2, 20, "next")},
       InstallBytes{"next", 2, 20}},
      {"an unlabelled download alone",
       {task("download-drup", "Doing", 1, 10, "")},
       InstallLabel{"Install vesk"}},
      {"a total of 0 is skipped",
       {task("download-drup", "Doing", 0, 0, "x")},
       InstallLabel{"Install vesk"}},
      {"finished downloads show the summary",
       {task("download-drup", "Done", 10, 10, "x")},
       InstallLabel{"Install vesk"}},
      {"other tasks show the summary",
       {task("copy-data", "Doing", 1, 10, "x")},
       InstallLabel{"Install vesk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChangeInProgress change{.summary = "Install vesk", .tasks = c.tasks};
    EXPECT_EQ(read_change_progress(change), c.progress);
  }
}

TEST(ChangeProgress, NamesAreFoundAsWholeWordsOnly) {
  const std::vector<std::string> vesk{"vesk"};
  struct Case {
    std::string text;
    std::vector<std::string> names;
    bool found;
  };
  // A hyphen and a digit belong to a word, so "vesk" is not found in "vesk-whisper" or "vesk2".
  // Blanks, colons and quotes, curly ones too, end a word, and case matters. An empty name matches
  // only an empty piece between separators: the empty text is one, and two blanks in a row enclose
  // one, but "word" has none. An empty list of names finds nothing.
  const Case cases[] = {
      {"Install \"vesk\" drup", vesk, true},
      {"Install \"vesk-whisper\" drup", vesk, false},
      {"Install VESK", vesk, false},
      {"Connect vesk:backend to p:provider", vesk, true},
      {"vesk", vesk, true},
      {"Install “vesk”", vesk, true},
      {"Install vesk2", vesk, false},
      {"Install b and vesk-whisper", {"a", "vesk-whisper"}, true},
      {"", {""}, true},
      {"two  blanks", {""}, true},
      {"word", {""}, false},
      {"anything vesk", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mentions_any_name(c.text, c.names), c.found);
  }
}

} // namespace
} // namespace vesk
