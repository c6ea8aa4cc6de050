// The onboarding control probe.
#include "probes/probe_modes.hpp"

#include "probes/probe_report.hpp"

namespace vesk {

int run_onboarding_control_probe() {
  return report_probe_not_built("onboarding control");
}

} // namespace vesk
