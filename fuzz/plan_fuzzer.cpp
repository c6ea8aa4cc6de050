// Fuzzes plan reading and validation; aborts when an operation outside the rules is admitted
// or a refusal's message is not valid UTF-8.
#include "plans/plan_records.hpp"
#include "plans/plan_validation.hpp"
#include "platform-core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vesk::PlanMode;
using vesk::PlanOperation;
using Args = std::vector<std::string>;

// Compares the plan validator with a second statement of its rules. The input is used both as plan
// text for the parser and as separated lines turned straight into operations, each under both plan
// modes. The resulting operations reach `check_operations`, where validator and rules must agree
// in both directions. Admitted plans and readable results must also survive being written and read
// back. The first disagreement prints its reason and aborts.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "plan fuzzer: %s\n", what);
  std::abort();
}

// What the runner prints and the parent shows must be text, whatever the plan.
void check_text(const std::string& message) {
  if (vesk::check_utf8(message))
    broken("a message is not valid UTF-8");
}

// The admission rules written out again, independently of the validator,
// as whole-list comparisons and character classes.
bool name_ok(std::string_view s) {
  // The length test comes first because front and back may not be called on empty text.
  if (s.size() < 1 || s.size() > 40 || s.front() == '-' || s.back() == '-')
    return false;
  if (s.find("--") != std::string_view::npos)
    return false;
  return s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

// Splits at the first dot only. A second dot falls into the right-hand part, where the name rule
// rejects it, so "a.b" passes while "a.b.c" and "a." fail.
bool app_ok(std::string_view s) {
  const auto dot = s.find('.');
  return dot == std::string_view::npos ? name_ok(s)
                                       : name_ok(s.substr(0, dot)) && name_ok(s.substr(dot + 1));
}

bool key_ok(std::string_view key) {
  return !key.empty() && key.front() != '-' &&
         key.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
             std::string_view::npos;
}

bool provider_ok(std::string_view p) {
  return p == "vesk-parakeet" || p == "vesk-whisper" || p == "vesk-funasr" ||
         p == "vesk-indicconformer";
}

// Needs at least two arguments, or the indices wrap round; both uses in `apply_ok` test the size
// first.
bool confirmed_tail(const Args& a) {
  return a[a.size() - 2] == "--assume-yes" && a[a.size() - 1] == "--no-restart";
}

bool apply_ok(const Args& a) {
  if (a.size() == 2)
    return a[0] == "restart" && name_ok(a[1]);
  if (a.size() < 3 || a[0] != "run" || !app_ok(a[1]))
    return false;
  if (a.size() == 3)
    return a[2] == "prune-cache";
  // Lists of three have returned above, so a[3] exists here.
  if (a[2] == "use-engine" || a[2] == "use-model") {
    const std::string& name = a[3];
    // A leading hyphen is refused, except for "--auto", which only "use-engine" accepts.
    const bool name_fine =
        !name.empty() && (name[0] != '-' || (a[2] == "use-engine" && name == "--auto"));
    return a.size() == 6 && name_fine && confirmed_tail(a);
  }
  if (a[2] != "set" || a.size() < 6 || !confirmed_tail(a))
    return false;
  // The settings lie between index 3 and the two closing flags: of six arguments only a[3] is
  // tested, of seven a[3] and a[4].
  for (std::size_t i = 3; i + 2 < a.size(); ++i) {
    // The key ends at the first equals sign and the value is free: "a=b=c" has the key "a", while
    // "=x" fails for its empty key.
    const auto eq = a[i].find('=');
    if (eq == std::string::npos || !key_ok(std::string_view(a[i]).substr(0, eq)))
      return false;
  }
  return true;
}

bool set_up_ok(const Args& a) {
  if (a == Args{"set", "system", "experimental.user-daemons=true"})
    return true;
  if (a.size() != 3)
    return false;
  if (a[0] == "install" && a[1] == "--edge")
    return a[2] == "vesk" || provider_ok(a[2]);
  const std::string_view suffix = ":provider";
  const std::string_view slot = a[2];
  // The slot must be longer than the suffix, which also keeps the subtractions below from
  // wrapping. "vesk-whisper:provider" leaves "vesk-whisper" for the provider test.
  return a[0] == "connect" && a[1] == "vesk:backend" && slot.size() > suffix.size() &&
         slot.substr(slot.size() - suffix.size()) == suffix &&
         provider_ok(slot.substr(0, slot.size() - suffix.size()));
}

bool admissible(PlanMode mode, const PlanOperation& op) {
  if (op.executable != "drup")
    return false;
  // A std::string can hold a NUL that would end it early as a C string. The executable needs no
  // such test, as it must equal "drup".
  for (const std::string& a : op.arguments)
    if (a.find('\0') != std::string::npos)
      return false;
  return mode == PlanMode::Apply ? apply_ok(op.arguments) : set_up_ok(op.arguments);
}

// The validator must admit exactly the plans that the rules above admit.
void check_operations(PlanMode mode, const std::vector<PlanOperation>& ops) {
  // An empty plan is outside the rules, and one inadmissible operation spoils the whole plan.
  bool within_rules = !ops.empty();
  for (const PlanOperation& op : ops)
    within_rules = within_rules && admissible(mode, op);
  const auto verdict = vesk::validate_plan(mode, ops);
  if (verdict && !within_rules)
    broken("an operation outside the rules was admitted");
  if (!verdict && within_rules)
    broken("a plan within the rules was refused");
  if (!verdict && verdict.error().message().empty())
    broken("a refusal without a reason");
  if (!verdict)
    check_text(verdict.error().message());
}

void check_plan(PlanMode mode, std::string_view text) {
  // Parsed separately as well, to tell a text that cannot be read from a plan that was read and
  // then refused.
  const auto parsed = vesk::parse_plan(text);
  const auto plan = vesk::read_plan(mode, text);
  if (!parsed)
    check_text(parsed.error().description);
  if (!plan)
    check_text(plan.error().message());
  if (!parsed) {
    if (plan || plan.error().kind != vesk::PlanRefusal::Kind::Unreadable)
      broken("an unreadable plan was not refused as unreadable");
    return;
  }
  check_operations(mode, *parsed);
  if (!plan)
    return;
  if (*plan != *parsed)
    broken("the admitted plan differs from the plan read");
  // What the interface writes for an admitted plan reads back unchanged.
  const auto written = vesk::write_plan(*plan);
  if (!written)
    broken("an admitted plan cannot be written");
  const auto again = vesk::read_plan(mode, *written);
  if (!again || *again != *plan)
    broken("an admitted plan does not read back as itself");
}

// The same rules reached without JSON syntax in the way: operations are
// separated by 0x1e and their arguments by line feeds; an operation whose
// first line starts with "!" names its executable there.
std::vector<PlanOperation> operations_from_lines(std::string_view text) {
  std::vector<PlanOperation> ops;
  std::size_t start = 0;
  // The comparison includes the end, so the piece after a last separator counts even when empty.
  // Empty text thus gives one operation without arguments, and the list returned is never empty.
  while (start <= text.size()) {
    std::size_t end = text.find('\x1e', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view chunk = text.substr(start, end - start);
    PlanOperation op{"drup", {}};
    if (chunk.starts_with('!')) {
      const auto line_end = std::min(chunk.find('\n'), chunk.size());
      op.executable = std::string(chunk.substr(1, line_end - 1));
      // Without a line feed `line_end` is the chunk's size, and one more would be past the end,
      // hence the clamp. "!ls" gives the executable "ls" and no arguments.
      chunk.remove_prefix(std::min(line_end + 1, chunk.size()));
    }
    std::size_t pos = 0;
    // An empty chunk gives no arguments, but a closing line feed gives an empty last one: "a" and
    // a line feed become "a" and "".
    while (!chunk.empty() && pos <= chunk.size()) {
      const std::size_t nl = std::min(chunk.find('\n', pos), chunk.size());
      op.arguments.emplace_back(chunk.substr(pos, nl - pos));
      pos = nl + 1;
    }
    ops.push_back(std::move(op));
    start = end + 1;
  }
  return ops;
}

void check_results(std::string_view text) {
  const auto results = vesk::parse_plan_results(text);
  if (!results) {
    check_text(results.error().description);
    return;
  }
  // Whatever the reader accepts the writer must accept too, and the second reading must equal the
  // first; the written text itself may differ from the input.
  const auto written = vesk::write_plan_results(*results);
  if (!written)
    broken("readable results cannot be written");
  const auto again = vesk::parse_plan_results(*written);
  if (!again || *again != *results)
    broken("results do not read back as themselves");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_plan(PlanMode::Apply, text);
  check_plan(PlanMode::SetUp, text);
  const auto ops = operations_from_lines(text);
  check_operations(PlanMode::Apply, ops);
  check_operations(PlanMode::SetUp, ops);
  check_results(text);
  return 0;
}
