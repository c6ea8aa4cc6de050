// Validation of privileged plans: only "drup" with argument lists of fixed shapes.
#include "plans/plan_validation.hpp"

#include "plans/model_family.hpp"
#include "platform-core/text.hpp"

#include <fmt/format.h>

#include <optional>

namespace vesk {
namespace {

using Kind = PlanRefusal::Kind;
using Verdict = std::optional<PlanRefusal>;

// Admits or refuses a list of commands by matching exact shapes, before any of it runs. read_plan
// parses the text and hands the result to validate_plan, which passes the operations one by one
// through check_operation; the mode then picks check_apply or check_set_up, and the longer "run"
// shapes go on to narrower checkers. An empty Verdict means admitted, a filled one carries the
// reason, and the first filled one ends the walk. Whatever matches no shape ends in
// unexpected_operation, so a new command stays refused until a branch admits it.
constexpr std::string_view assume_yes = "--assume-yes";
constexpr std::string_view no_restart = "--no-restart";

// Copies the detail, since callers pass views into the plan and the refusal may outlive it.
Verdict refuse(Kind kind, std::string_view detail = {}) {
  return PlanRefusal{kind, std::string(detail)};
}

Verdict unexpected_operation(const PlanOperation& op) {
  return refuse(Kind::UnexpectedOperation,
                fmt::format("{} {}", op.executable, fmt::join(op.arguments, " ")));
}

bool is_ascii_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The ban on a leading '-' keeps an option such as "--reset=1" from passing as an assignment. The
// empty test must come first, because front() on an empty view is undefined.
bool is_valid_configuration_key(std::string_view key) {
  if (key.empty() || key.front() == '-')
    return false;
  for (char c : key) {
    const bool ok =
        is_ascii_lower_or_digit(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

// The size test guards the subtraction: with one element, a.size() - 2 would wrap round to a huge
// index.
bool ends_confirmed(std::span<const std::string> a) {
  return a.size() >= 2 && a[a.size() - 2] == assume_yes && a[a.size() - 1] == no_restart;
}

// "run", app, "set", assignments..., "--assume-yes", "--no-restart".
Verdict check_set(std::span<const std::string> a) {
  // check_apply calls this only with three or more arguments, so a[1] exists.
  if (!is_valid_modelctl_app(a[1]))
    return refuse(Kind::InvalidModelctlApp, a[1]);
  // Exactly five arguments, "run", app, "set" and the two flags, are terminated but carry nothing
  // to set; they pass here and get the more exact refusal below.
  if (a.size() < 5 || !ends_confirmed(a))
    return refuse(Kind::SetUnterminated);
  if (a.size() < 6)
    return refuse(Kind::SetWithoutAssignments);
  // Drops three words in front and two flags behind: seven arguments give subspan(3, 2), which is
  // a[3] and a[4]. The size tests above keep the count at one or more.
  const auto assignments = a.subspan(3, a.size() - 5);
  // Runs over the whole list before any key is looked at, so for "-x=1" followed by "plain" the
  // refusal names "plain". It also ensures that the find in the next loop succeeds.
  for (const std::string& assignment : assignments)
    if (assignment.find('=') == std::string::npos)
      return refuse(Kind::AssignmentWithoutEquals, assignment);
  for (const std::string& assignment : assignments) {
    // The first '=' ends the key: "a=b=c" has the key "a", and "=c" has an empty one, which is
    // refused. The value itself is left free at this point.
    const std::string_view key = std::string_view(assignment).substr(0, assignment.find('='));
    if (!is_valid_configuration_key(key))
      return refuse(Kind::InvalidConfigurationKey, key);
  }
  return std::nullopt;
}

// "run", app, "use-engine" or "use-model", name, "--assume-yes", "--no-restart".
Verdict check_use(std::span<const std::string> a, bool engine) {
  if (!is_valid_modelctl_app(a[1]))
    return refuse(Kind::InvalidModelctlApp, a[1]);
  // Both callers have checked for at least four arguments. The name is judged before the length,
  // so a bad name is reported even when the closing flags are missing too.
  const std::string& name = a[3];
  // "--auto" is the one name with a leading dash that may pass, and only for engines; as a model
  // name it is refused like any other option.
  const bool allowed_dash = engine && name == "--auto";
  if (name.empty() || (name.front() == '-' && !allowed_dash))
    return refuse(engine ? Kind::InvalidEngine : Kind::InvalidModel, name);
  // The exact size matters as well as the ending: a seventh argument between the name and the
  // flags would otherwise go through unchecked.
  if (a.size() != 6 || !ends_confirmed(a))
    return refuse(engine ? Kind::UseEngineUnterminated : Kind::UseModelUnterminated);
  return std::nullopt;
}

Verdict check_apply(const PlanOperation& op) {
  const std::span<const std::string> a = op.arguments;
  // The length is tested before any element is read, here and below, so an empty argument list
  // falls through to the final refusal without an access out of range.
  if (a.size() == 2 && a[0] == "restart")
    return is_valid_drup_name(a[1]) ? std::nullopt : refuse(Kind::InvalidDrupName, a[1]);
  if (a.size() >= 3 && a[0] == "run") {
    const std::string& verb = a[2];
    // Unlike the other verbs, "set" has no length condition here; check_set reports short lists
    // itself with its own kinds.
    if (verb == "set")
      return check_set(a);
    if (a.size() == 3 && verb == "prune-cache")
      return is_valid_modelctl_app(a[1]) ? std::nullopt : refuse(Kind::InvalidModelctlApp, a[1]);
    if (a.size() >= 4 && verb == "use-engine")
      return check_use(a, true);
    if (a.size() >= 4 && verb == "use-model")
      return check_use(a, false);
  }
  return unexpected_operation(op);
}

bool is_provider_package(std::string_view package) {
  return model_family_of_package(package).has_value();
}

Verdict check_set_up(const PlanOperation& op) {
  const std::span<const std::string> a = op.arguments;
  if (a.size() == 3) {
    // The setting is compared as one whole string, so neither another setting nor "=false" is
    // admitted.
    if (a[0] == "set" && a[1] == "system" && a[2] == "experimental.user-daemons=true")
      return std::nullopt;
    if (a[0] == "install" && a[1] == "--edge")
      return a[2] == "vesk" || is_provider_package(a[2]) ? std::nullopt
                                                         : refuse(Kind::NotVeskDrup, a[2]);
    if (a[0] == "connect" && a[1] == "vesk:backend") {
      constexpr std::string_view suffix = ":provider";
      const std::string_view slot = a[2];
      // ends_with is evaluated first, so the subtraction in the substr cannot go below zero. What
      // stands before ":provider" must be a package that belongs to a model family.
      const bool ok = slot.ends_with(suffix) &&
                      is_provider_package(slot.substr(0, slot.size() - suffix.size()));
      return ok ? std::nullopt : refuse(Kind::NotProviderSlot, slot);
    }
  }
  return unexpected_operation(op);
}

Verdict check_operation(PlanMode mode, const PlanOperation& op) {
  if (op.executable != "drup")
    return refuse(Kind::UnexpectedExecutable, op.executable);
  // A filled Verdict converts to true, so this returns refusals and lets an admitted operation go
  // on to the NUL test.
  if (Verdict v = mode == PlanMode::Apply ? check_apply(op) : check_set_up(op))
    return v;
  // Comes after the shape check because some admitted parts, such as the value after '=', may hold
  // any character.
  for (const std::string& argument : op.arguments)
    if (argument.find('\0') != std::string::npos)
      return refuse(Kind::ArgumentWithNul, argument);
  return std::nullopt;
}

} // namespace

std::string_view plan_mode_option(PlanMode mode) {
  return mode == PlanMode::Apply ? "--apply-plan" : "--set-up";
}

std::string PlanRefusal::message() const {
  // The detail quotes the plan: text when it was read from JSON, but the
  // message must be text whatever the operations were built from.
  const std::string shown = utf8_lossy(detail);
  switch (kind) {
  case Kind::Unreadable:
    return shown;
  case Kind::NoOperations:
    return "plan has no operations";
  case Kind::UnexpectedExecutable:
    return "unexpected executable " + shown;
  case Kind::UnexpectedOperation:
    return "unexpected operation: " + shown;
  case Kind::InvalidDrupName:
    return "invalid drup name " + shown;
  case Kind::InvalidModelctlApp:
    return "invalid modelctl app " + shown;
  case Kind::SetUnterminated:
    return "modelctl set must end with --assume-yes --no-restart";
  case Kind::SetWithoutAssignments:
    return "modelctl set has no assignments";
  case Kind::AssignmentWithoutEquals:
    return "assignment " + shown + " is not key=value";
  case Kind::InvalidConfigurationKey:
    return "invalid configuration key " + shown;
  case Kind::InvalidEngine:
    return "invalid engine " + shown;
  case Kind::UseEngineUnterminated:
    return "use-engine must end with --assume-yes --no-restart";
  case Kind::InvalidModel:
    return "invalid model " + shown;
  case Kind::UseModelUnterminated:
    return "use-model must end with --assume-yes --no-restart";
  case Kind::NotVeskDrup:
    return shown + " is not one of Vesk's drups";
  case Kind::NotProviderSlot:
    return shown + " is not a model's provider slot";
  case Kind::ArgumentWithNul:
    return "argument " + quote_literal(detail) + " holds a NUL character";
  }
  // Reached only with a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new kind lacks its text.
  return shown;
}

bool is_valid_modelctl_app(std::string_view app) {
  // Splits at the first dot only, so for "a.b.c" the second name tested is "b.c". With a trailing
  // dot the second name is empty.
  const std::size_t dot = app.find('.');
  if (dot == std::string_view::npos)
    return is_valid_drup_name(app);
  return is_valid_drup_name(app.substr(0, dot)) && is_valid_drup_name(app.substr(dot + 1));
}

vesk::expected<void, PlanRefusal> validate_plan(PlanMode mode,
                                                std::span<const PlanOperation> operations) {
  // An empty plan would pass the loop below unexamined, so it is refused on its own.
  if (operations.empty())
    return vesk::unexpected(PlanRefusal{Kind::NoOperations, {}});
  for (const PlanOperation& op : operations)
    if (Verdict v = check_operation(mode, op))
      return vesk::unexpected(std::move(*v));
  return {};
}

vesk::expected<std::vector<PlanOperation>, PlanRefusal> read_plan(PlanMode mode,
                                                                  std::string_view text) {
  auto operations = parse_plan(text);
  if (!operations)
    return vesk::unexpected(PlanRefusal{Kind::Unreadable, operations.error().message()});
  // The operations are handed out only after the whole list has passed; a single refusal withholds
  // the admitted ones too.
  if (auto valid = validate_plan(mode, *operations); !valid)
    return vesk::unexpected(std::move(valid.error()));
  return std::move(*operations);
}

} // namespace vesk
