// Writing and reading plans and plan results as JSON.
#include "plans/plan_records.hpp"

#include "plans/json_record_reader.hpp"

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using ordered_json = nlohmann::ordered_json;

// The parsers pick values by position in these tables, not by key: `r[0]` is the first row, `r[1]`
// the second. Reordering or inserting a row therefore means changing the indexes in `parse_plan`
// or `parse_plan_results` as well.
constexpr JsonField operation_fields[] = {
    {"executable", JsonFieldKind::Text, true},
    {"arguments", JsonFieldKind::TextList, true},
};

// Only "exit_status" is optional, since a program that a signal ended has no code to report.
constexpr JsonField result_fields[] = {
    {"executable", JsonFieldKind::Text, true},
    {"arguments", JsonFieldKind::TextList, true},
    {"exit_status", JsonFieldKind::OptionalInt32, false},
    {"stdout", JsonFieldKind::Text, true},
    {"stderr", JsonFieldKind::Text, true},
};

// `dump()` throws on a string that is not valid UTF-8; catching that here lets both writers report
// it as an `Unwritable` error value.
vesk::expected<std::string, PlanTextError> dump(const ordered_json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return vesk::unexpected(
        PlanTextError{PlanTextError::Kind::Unwritable, json_exception_text(e.what())});
  }
}

PlanTextError unreadable(std::string description) {
  return PlanTextError{PlanTextError::Kind::Unreadable, std::move(description)};
}

} // namespace

vesk::expected<std::string, PlanTextError> write_plan(std::span<const PlanOperation> operations) {
  // Starting from an explicit array makes an empty plan come out as "[]"; a default-constructed
  // value would be written as "null".
  ordered_json list = ordered_json::array();
  // A braced list of pairs that each begin with a string becomes a JSON object, so `drup` with the
  // argument `install` gives {"executable":"drup","arguments":["install"]}.
  for (const PlanOperation& op : operations)
    list.push_back({{"executable", op.executable}, {"arguments", op.arguments}});
  return dump(list);
}

vesk::expected<std::string, PlanTextError> write_plan_results(std::span<const PlanResult> results) {
  ordered_json list = ordered_json::array();
  for (const PlanResult& r : results) {
    // `ordered_json` keeps insertion order, so these assignments fix the order of the keys in the
    // output.
    ordered_json item;
    item["executable"] = r.executable;
    item["arguments"] = r.arguments;
    // An exit code of 0 is written as 0 and a missing one as null, which keeps success apart from
    // a program that gave no code.
    item["exit_status"] = r.exit_status ? ordered_json(*r.exit_status) : ordered_json(nullptr);
    item["stdout"] = r.stdout;
    item["stderr"] = r.stderr;
    list.push_back(std::move(item));
  }
  return dump(list);
}

vesk::expected<std::vector<PlanOperation>, PlanTextError> parse_plan(std::string_view text) {
  auto records = read_json_records(text, operation_fields, "operation");
  if (!records)
    return vesk::unexpected(unreadable(std::move(records.error())));
  std::vector<PlanOperation> operations;
  operations.reserve(records->size());
  for (JsonRecord& r : *records)
    operations.push_back({std::move(r[0].text), std::move(r[1].list)});
  return operations;
}

vesk::expected<std::vector<PlanResult>, PlanTextError> parse_plan_results(std::string_view text) {
  auto records = read_json_records(text, result_fields, "result");
  if (!records)
    return vesk::unexpected(unreadable(std::move(records.error())));
  std::vector<PlanResult> results;
  results.reserve(records->size());
  // `r[2].number` is passed on as an optional, so a missing "exit_status" stays none and does not
  // turn into 0.
  for (JsonRecord& r : *records)
    results.push_back({std::move(r[0].text), std::move(r[1].list), r[2].number,
                       std::move(r[3].text), std::move(r[4].text)});
  return results;
}

} // namespace vesk
