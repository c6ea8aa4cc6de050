// The onboarding probe.
#include "probes/probe_modes.hpp"

#include "probes/probe_report.hpp"

namespace vesk {

int run_onboarding_probe() {
  return report_probe_not_built("onboarding");
}

} // namespace vesk
