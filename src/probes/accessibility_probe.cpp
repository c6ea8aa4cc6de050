// The accessibility probe.
#include "probes/probe_modes.hpp"

#include "probes/probe_report.hpp"

namespace vesk {

int run_accessibility_probe() {
  return report_probe_not_built("accessibility");
}

} // namespace vesk
