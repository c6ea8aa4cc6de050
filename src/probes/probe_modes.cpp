// The table of the self-checks, in the order their variables are examined.
#include "probes/probe_modes.hpp"

#include <array>

namespace vesk {
namespace {

constexpr std::array<ProbeEntry, 9> registered_probes = {{
    {"VESK_CONFIG_TEMPLATE_TEST", run_template_probe},
    {"VESK_CONFIG_ACCESSIBILITY_TEST", run_accessibility_probe},
    {"VESK_CONFIG_TYPING_TEST", run_typing_probe},
    {"VESK_CONFIG_VOCABULARY_TEST", run_vocabulary_probe},
    {"VESK_CONFIG_ONBOARDING_TEST", run_onboarding_probe},
    {"VESK_CONFIG_ONBOARDING_CONTROL_TEST", run_onboarding_control_probe},
    {"VESK_CONFIG_SHORTCUT_TEST", run_shortcut_probe},
    {"VESK_CONFIG_SHORTCUT_UNSUPPORTED_TEST", run_unsupported_shortcut_probe},
    {"VESK_CONFIG_BACKENDS_TEST", run_backends_probe},
}};

} // namespace

std::span<const ProbeEntry> probe_entries() {
  return registered_probes;
}

} // namespace vesk
