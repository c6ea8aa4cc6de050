// The vocabulary probe.
#include "probes/probe_modes.hpp"

#include "probes/probe_report.hpp"

namespace vesk {

int run_vocabulary_probe() {
  return report_probe_not_built("vocabulary");
}

} // namespace vesk
