// Feeds another program's output to the four parsers of the model control
// command, as the command runner hands it over (valid UTF-8), and checks
// what they give: sorted services, trimmed keys, Float texts that read back.
#include "backends/modelctl_outputs.hpp"
#include "platform-core/text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check(bool holds) {
  if (!holds)
    __builtin_trap();
}

void check_float_text(double value) {
  const std::string text = vesk::format_config_value(vesk::ConfigValue(value));
  double back = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  check(ec == std::errc() && end == text.data() + text.size());
  check(std::isnan(value)
            ? std::isnan(back)
            : std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      vesk::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));

  if (const auto services = vesk::parse_modelctl_status(text)) {
    for (std::size_t i = 1; i < services->size(); ++i)
      check((*services)[i - 1].name < (*services)[i].name);
    (void)vesk::format_service_lines(*services);
  } else {
    check(services.error().label == "modelctl status");
    (void)vesk::backend_error_from_parse(services.error(), vesk::BackendSurface::status);
  }

  if (const auto models = vesk::parse_model_options(text); !models)
    check(models.error().label == "modelctl list-models");
  if (const auto engines = vesk::parse_engine_options(text); !engines)
    check(engines.error().label == "modelctl list-engines");

  if (const auto config = vesk::parse_modelctl_config(text)) {
    for (const auto& [key, value] : *config) {
      check(!key.empty() && vesk::trim_white_space(key) == key && key.find(':') == key.npos);
      if (const double* number = std::get_if<double>(&value))
        check_float_text(*number);
      (void)vesk::format_config_value(value);
    }
  } else {
    check(config.error().label == "modelctl get");
  }

  // The bytes as one value, and as a double when there are eight of them.
  (void)vesk::read_config_value(vesk::trim_white_space(text));
  if (size == sizeof(double))
    check_float_text(std::bit_cast<double>(*reinterpret_cast<const std::uint64_t*>(data)));
  return 0;
}
