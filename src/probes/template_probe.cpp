// The template probe.
#include "probes/probe_modes.hpp"

#include "probes/probe_report.hpp"

namespace vesk {

int run_template_probe() {
  return report_probe_not_built("template");
}

} // namespace vesk
