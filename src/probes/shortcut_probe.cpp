// The shortcut probes: with the desktop's shortcuts, and without them.
#include "probes/probe_modes.hpp"

#include "probes/probe_report.hpp"

namespace vesk {

int run_shortcut_probe() {
  return report_probe_not_built("shortcut");
}

int run_shortcut_unsupported_probe() {
  return report_probe_not_built("unsupported shortcut");
}

} // namespace vesk
