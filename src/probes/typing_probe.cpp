// The typing probe.
#include "probes/probe_modes.hpp"

#include "probes/probe_report.hpp"

namespace vesk {

int run_typing_probe() {
  return report_probe_not_built("typing");
}

} // namespace vesk
