// The backends probe.
#include "probes/probe_modes.hpp"

#include "probes/probe_report.hpp"

namespace vesk {

int run_backends_probe() {
  return report_probe_not_built("backends");
}

} // namespace vesk
