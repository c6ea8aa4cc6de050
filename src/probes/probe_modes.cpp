// The table of the self-checks, in the order their variables are examined.
#include "probes/probe_modes.hpp"

#include "probes/probe_report.hpp"

#include <array>

namespace vesk {
namespace {

// `Run`'s status, or 1 when a put-back of the user's settings failed during
// it: a probe that could not leave them as it found them has not passed.
template <int (*Run)()> int failing_put_backs() {
  const int before = put_back_failures();
  const int status = Run();
  return put_back_failures() != before ? 1 : status;
}

constexpr std::array<ProbeEntry, 9> registered_probes = {{
    {"VESK_CONFIG_TEMPLATE_TEST", failing_put_backs<run_template_probe>},
    {"VESK_CONFIG_ACCESSIBILITY_TEST", failing_put_backs<run_accessibility_probe>},
    {"VESK_CONFIG_TYPING_TEST", failing_put_backs<run_typing_probe>},
    {"VESK_CONFIG_VOCABULARY_TEST", failing_put_backs<run_vocabulary_probe>},
    {"VESK_CONFIG_ONBOARDING_TEST", failing_put_backs<run_onboarding_probe>},
    {"VESK_CONFIG_ONBOARDING_CONTROL_TEST", failing_put_backs<run_onboarding_control_probe>},
    {"VESK_CONFIG_SHORTCUT_TEST", failing_put_backs<run_shortcut_probe>},
    {"VESK_CONFIG_SHORTCUT_UNSUPPORTED_TEST", failing_put_backs<run_unsupported_shortcut_probe>},
    {"VESK_CONFIG_BACKENDS_TEST", failing_put_backs<run_backends_probe>},
}};

} // namespace

std::span<const ProbeEntry> probe_entries() {
  return registered_probes;
}

} // namespace vesk
