// Readable test output for the supervisor's values.
#pragma once

#include "hud_host/supervisor.hpp"

#include <ostream>

namespace vesk {

inline void PrintTo(const SupervisorEffect& effect, std::ostream* os) {
  *os << debug_repr(effect);
}
inline void PrintTo(const SupervisorPhase& phase, std::ostream* os) {
  *os << debug_repr(phase);
}

} // namespace vesk
