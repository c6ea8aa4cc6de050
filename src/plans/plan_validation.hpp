// The rules a privileged plan must meet before any of it runs, on both sides of pkexec.
#pragma once

#include "plans/drup_names.hpp"
#include "plans/plan_records.hpp"
#include "platform-core/expected.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Which operations a plan may hold: model-control commands ("--apply-plan")
// or the set-up of the dictation service ("--set-up").
enum class PlanMode { Apply, SetUp };

// The command-line option that selects `mode`: "--apply-plan" or "--set-up".
std::string_view plan_mode_option(PlanMode mode);

// Why a plan is not run. `detail` is the text that the message quotes: the
// JSON reader's description, the refused name, app, key, engine, model,
// package or slot, or the whole operation ("drup" and its arguments).
struct PlanRefusal {
  enum class Kind {
    Unreadable,
    NoOperations,
    UnexpectedExecutable,
    UnexpectedOperation,
    InvalidDrupName,
    InvalidModelctlApp,
    SetUnterminated,
    SetWithoutAssignments,
    AssignmentWithoutEquals,
    InvalidConfigurationKey,
    InvalidEngine,
    UseEngineUnterminated,
    InvalidModel,
    UseModelUnterminated,
    NotVeskDrup,
    NotProviderSlot,
    // An admitted shape whose argument holds a NUL character: a program
    // argument ends at the first NUL, so what ran would differ from what passed.
    ArgumentWithNul,
  };
  Kind kind;
  std::string detail;

  // The refusal text, such as "plan has no operations" or "invalid drup name
  // Vesk"; the runner writes it after "invalid apply plan: ".
  std::string message() const;
};

// A package name, or a package name, "." and a command name. Pure; any thread.
bool is_valid_modelctl_app(std::string_view app);

// Nothing when every operation is admitted in `mode`, otherwise the refusal
// of the first one that is not (later operations are not examined). Pure;
// any thread.
vesk::expected<void, PlanRefusal> validate_plan(PlanMode mode,
                                                std::span<const PlanOperation> operations);

// Reads the plan text and validates the whole plan: the operations to run,
// or why none may. This is the privileged runner's own gate; the interface
// calls it before asking for authorization so that a plan the runner would
// refuse never leads to a prompt. Pure; any thread.
vesk::expected<std::vector<PlanOperation>, PlanRefusal> read_plan(PlanMode mode,
                                                                  std::string_view text);

} // namespace vesk
