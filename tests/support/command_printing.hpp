// How failing test assertions print command requests, outputs and errors.
#pragma once

#include "commands/command_runner.hpp"
#include "platform-core/text.hpp"

#include <ostream>

namespace vesk {

// GoogleTest finds these overloads by argument-dependent lookup, so they belong in the namespace
// of the types they print.
inline void PrintTo(const CommandRequest& request, std::ostream* out) {
  *out << debug_repr(request);
}

inline void PrintTo(const CommandOutput& output, std::ostream* out) {
  *out << "CommandOutput { stdout: " << quote_literal(output.stdout)
       << ", stderr: " << quote_literal(output.stderr) << " }";
}

inline void PrintTo(const CommandError& error, std::ostream* out) {
  *out << "CommandError(" << error.message() << ")";
}

inline void PrintTo(const CommandResult& result, std::ostream* out) {
  // The overload follows what the result holds; error() is read only when there is no output.
  if (result)
    PrintTo(*result, out);
  else
    PrintTo(result.error(), out);
}

} // namespace vesk
