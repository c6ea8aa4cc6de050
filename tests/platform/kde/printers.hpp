// Readable failure output for the records of the desktop ports.
#pragma once

#include "commands/command_runner.hpp"
#include "platform-core/text.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/kde/kde_shortcuts.hpp"

#include <ostream>

namespace vesk {

// Gives GoogleTest text for the desktop ports' results through PrintTo overloads, which it finds
// by argument-dependent lookup, so they belong in the namespace of the types they print. Enum
// kinds are cast to int and show as numbers. The overloads for expected results pass a failure on
// to the overload for its error type.
inline void PrintTo(const ActivationError& error, std::ostream* out) {
  *out << "ActivationError(" << static_cast<int>(error.kind) << ", " << quote_literal(error.text)
       << ")";
}

inline void PrintTo(const Conflict& conflict, std::ostream* out) {
  *out << "Conflict(" << quote_literal(conflict.action) << ", " << conflict.reserved << ", "
       << quote_literal(conflict.holder) << ")";
}

inline void PrintTo(const KdeLauncher& launcher, std::ostream* out) {
  *out << "KdeLauncher(" << quote_literal(launcher.component) << ",";
  // Key codes print in decimal: Super with J, 0x1000004A, shows as 268435530.
  for (std::int32_t key : launcher.keys)
    *out << " " << key;
  *out << ")";
}

inline void PrintTo(const DesktopComponentStatus& status, std::ostream* out) {
  *out << "DesktopComponentStatus(" << static_cast<int>(status.kind);
  // The block reason is printed for the Blocked kind only.
  if (status.kind == DesktopComponentStatus::Kind::Blocked)
    *out << ", block " << static_cast<int>(status.block);
  *out << ")";
}

inline void PrintTo(SetUpObstacle obstacle, std::ostream* out) {
  // There is no default case, so a value without a case of its own prints nothing.
  switch (obstacle) {
  case SetUpObstacle::KwinCannotStartIbus:
    *out << "KwinCannotStartIbus";
    return;
  case SetUpObstacle::HandWrittenXinputrc:
    *out << "HandWrittenXinputrc";
    return;
  case SetUpObstacle::NoImConfig:
    *out << "NoImConfig";
    return;
  case SetUpObstacle::RunAsRoot:
    *out << "RunAsRoot";
    return;
  }
}

inline void PrintTo(const DesktopComponentError& error, std::ostream* out) {
  *out << "DesktopComponentError(" << static_cast<int>(error.kind) << ", id "
       << quote_literal(error.id) << ", " << quote_literal(error.operation) << ", "
       << quote_literal(error.message) << ", step " << static_cast<int>(error.step_kind)
       << ", command";
  for (const std::string& word : error.command)
    *out << " " << quote_literal(word);
  // An error without a run ends after the command; -1000 is printed for a run that has no exit
  // status.
  if (error.run)
    *out << ", ran " << error.run->exit_status.value_or(-1000) << " "
         << quote_literal(error.run->standard_error);
  *out << ")";
}

inline void PrintTo(const CommandRequest& request, std::ostream* out) {
  *out << debug_repr(request);
}

// Success carries no value to print; E needs a PrintTo overload of its own for the error branch.
template <typename E> void PrintTo(const vesk::expected<void, E>& result, std::ostream* out) {
  if (result) {
    *out << "success";
  } else {
    *out << "error ";
    PrintTo(result.error(), out);
  }
}

// Tells three outcomes apart: an error, a success without a string (the bare word none), and a
// success whose string goes through quote_literal.
inline void PrintTo(const vesk::expected<std::optional<std::string>, ActivationError>& result,
                    std::ostream* out) {
  if (!result)
    PrintTo(result.error(), out);
  else
    *out << (*result ? quote_literal(**result) : std::string("none"));
}

} // namespace vesk
