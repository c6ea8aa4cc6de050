// Change records: the readers and the progress computations.
#include "drupd/drup_changes.hpp"

#include <algorithm>

namespace vesk {
namespace {

// Reads change records from JSON and works out from them how far a download is and whether a
// change concerns given packages. Each record reader fills a local value through a table of field
// callbacks and returns either that value or a failure text. The readers nest from
// parse_change_list through parse_change and read_change_task down to the progress and data of a
// task. The remaining functions work on the finished records, and both progress functions choose
// their tasks with is_download.
vesk::expected<TaskProgress, std::string> read_task_progress(const JsonValue& value) {
  TaskProgress progress;
  const RecordField fields[] = {
      {"label", false, [&](const JsonValue& v) { return read_text(v, progress.label); }},
      {"done", false, [&](const JsonValue& v) { return read_u64(v, progress.done); }},
      {"total", false, [&](const JsonValue& v) { return read_u64(v, progress.total); }},
  };
  if (auto failure = read_record(value, "TaskProgress", fields, RecordForm::Object))
    return vesk::unexpected(std::move(*failure));
  return progress;
}

// Adapts read_text, which fills an argument and returns a failure, to the form read_list is given
// for its elements: a function returning the value or the failure.
vesk::expected<std::string, std::string> read_string_element(const JsonValue& value) {
  std::string text;
  if (auto failure = read_text(value, text))
    return vesk::unexpected(std::move(*failure));
  return text;
}

vesk::expected<TaskData, std::string> read_task_data(const JsonValue& value) {
  TaskData data;
  const RecordField fields[] = {
      {"affected-drups", false,
       [&](const JsonValue& v) { return read_list(v, data.affected_drups, read_string_element); }},
  };
  if (auto failure = read_record(value, "TaskData", fields, RecordForm::Object))
    return vesk::unexpected(std::move(*failure));
  return data;
}

vesk::expected<ChangeTask, std::string> read_change_task(const JsonValue& value) {
  ChangeTask task;
  const RecordField fields[] = {
      {"kind", true, [&](const JsonValue& v) { return read_text(v, task.kind); }},
      {"status", true, [&](const JsonValue& v) { return read_text(v, task.status); }},
      {"progress", false,
       [&](const JsonValue& v) -> std::optional<std::string> {
         // A nested reader returns a value or an error, while a field callback returns only a
         // failure. The error is therefore moved out as the failure, and nullopt reports success
         // once the value is stored.
         auto progress = read_task_progress(v);
         if (!progress)
           return std::move(progress.error());
         task.progress = std::move(*progress);
         return std::nullopt;
       }},
      {"data", false,
       [&](const JsonValue& v) -> std::optional<std::string> {
         auto data = read_task_data(v);
         if (!data)
           return std::move(data.error());
         task.data = std::move(*data);
         return std::nullopt;
       }},
  };
  if (auto failure = read_record(value, "ChangeTask", fields, RecordForm::Object))
    return vesk::unexpected(std::move(*failure));
  return task;
}

// A download task: a kind "download-..." with a progress total of at least `min_total`.
bool is_download(const ChangeTask& task, std::uint64_t min_total) {
  return std::string_view(task.kind).starts_with("download-") && task.progress.total >= min_total;
}

// Capitals, underscores, dots and all other characters end a word in mentions_any_name.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

vesk::expected<ChangeInProgress, std::string> parse_change(const JsonValue& value) {
  ChangeInProgress change;
  const RecordField fields[] = {
      {"id", false, [&](const JsonValue& v) { return read_text(v, change.id); }},
      {"kind", false, [&](const JsonValue& v) { return read_text(v, change.kind); }},
      {"ready", false, [&](const JsonValue& v) { return read_bool(v, change.ready); }},
      {"status", false, [&](const JsonValue& v) { return read_text(v, change.status); }},
      {"err", false, [&](const JsonValue& v) { return read_optional_text(v, change.err); }},
      {"summary", true, [&](const JsonValue& v) { return read_text(v, change.summary); }},
      {"tasks", false,
       [&](const JsonValue& v) { return read_list(v, change.tasks, read_change_task); }},
  };
  if (auto failure = read_record(value, "ChangeInProgress", fields, RecordForm::Object))
    return vesk::unexpected(std::move(*failure));
  return change;
}

vesk::expected<std::vector<ChangeInProgress>, std::string>
parse_change_list(const JsonValue& value) {
  std::vector<ChangeInProgress> changes;
  if (auto failure = read_list(value, changes, parse_change))
    return vesk::unexpected(std::move(*failure));
  // Only changes still under way are left, in their original order. An empty result is a success,
  // not a failure.
  std::erase_if(changes, [](const ChangeInProgress& c) { return c.ready; });
  return changes;
}

std::optional<std::uint8_t> install_download_percent(const ChangeInProgress& change,
                                                     std::uint64_t expected_bytes) {
  // A percentage exists only while some download is in status "Doing". The sums below nevertheless
  // take in downloads of every status, so finished ones keep counting and waiting ones already
  // weigh in the total.
  const bool running =
      std::any_of(change.tasks.begin(), change.tasks.end(),
                  [](const ChangeTask& t) { return is_download(t, 2) && t.status == "Doing"; });
  if (!running)
    return std::nullopt;
  // Sums of many large tasks can pass 64 bits; 128 bits cannot overflow for
  // any list a 1 MiB answer can hold.
  unsigned __int128 done = 0;
  unsigned __int128 total = 0;
  for (const ChangeTask& task : change.tasks) {
    if (!is_download(task, 2))
      continue;
    // Capped so that a task reporting more than its total cannot make up for the missing bytes of
    // another.
    done += std::min(task.progress.done, task.progress.total);
    total += task.progress.total;
  }
  // The expected size serves as a lower bound for the total. With 30 of 100 bytes done and 400
  // expected, the result is 3000 / 400 = 7, rounded down. The divisor cannot be zero, since the
  // running download found above has a total of at least 2.
  const unsigned __int128 denominator = std::max<unsigned __int128>(total, expected_bytes);
  const unsigned __int128 percent = done * 100 / denominator;
  return static_cast<std::uint8_t>(std::min<unsigned __int128>(percent, 100));
}

// Reports the first running download that has a label, not a sum over all of them. Unlike the
// percentage, it accepts a total of 1. When no task qualifies, the change's summary stands in.
InstallProgress read_change_progress(const ChangeInProgress& change) {
  for (const ChangeTask& task : change.tasks) {
    if (task.status != "Doing" || !is_download(task, 1) || task.progress.label.empty())
      continue;
    const std::string& label = task.progress.label;
    const auto plus = label.find('+');
    return InstallBytes{
        .name = plus == std::string::npos ? label : label.substr(plus + 1),
        .done = std::min(task.progress.done, task.progress.total),
        .total = task.progress.total,
    };
  }
  return InstallLabel{change.summary};
}

// Compares whole words, so the name "vesk" is not found in "vesk-extra", where the hyphen belongs
// to the word. Neighbouring separators produce empty words, which match only an empty name.
bool mentions_any_name(std::string_view text, std::span<const std::string> names) {
  if (names.empty())
    return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && is_word_char(text[end]))
      ++end;
    const std::string_view word = text.substr(start, end - start);
    if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n == word; }))
      return true;
    if (end >= text.size())
      return false;
    // Steps over the separator. When that was the last character, `start` equals the text's size,
    // for which substr still gives an empty word, and the loop ends after that pass.
    start = end + 1;
  }
}

// A match in the summary is enough; otherwise the affected drups of each task are compared as
// exact strings. An empty `names` gives false.
bool change_touches_packages(const ChangeInProgress& change, std::span<const std::string> names) {
  if (mentions_any_name(change.summary, names))
    return true;
  return std::any_of(change.tasks.begin(), change.tasks.end(), [&](const ChangeTask& task) {
    const auto& drups = task.data.affected_drups;
    return std::any_of(drups.begin(), drups.end(), [&](const std::string& drup) {
      return std::find(names.begin(), names.end(), drup) != names.end();
    });
  });
}

} // namespace vesk
