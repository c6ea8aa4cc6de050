// The error of input that is checked before it is used: which field, and why.
#pragma once

#include "platform-core/debug_format.hpp"

#include <string>

namespace vesk {

struct ValidationError {
  std::string field;
  std::string message;

  bool operator==(const ValidationError&) const = default;
};

// `ValidationError { field: "key", message: "settings key is empty" }`.
inline std::string debug_repr(const ValidationError& error) {
  return DebugStruct("ValidationError")
      .field("field", error.field)
      .field("message", error.message)
      .finish();
}

} // namespace vesk
