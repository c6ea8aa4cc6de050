// Feeds another program's output to the four parsers of the model control
// command, as the command runner hands it over (valid UTF-8), and checks
// what they give: sorted services, trimmed keys, Float texts that read back,
// and failure messages that are valid UTF-8 (they reach labels and reports).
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

template <typename T>
void check_message(const vesk::expected<T, vesk::ModelctlParseError>& result) {
  if (!result)
    check(!vesk::check_utf8(result.error().message));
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

  const auto services = vesk::parse_modelctl_status(text);
  check_message(services);
  if (services) {
    for (std::size_t i = 1; i < services->size(); ++i)
      check((*services)[i - 1].name < (*services)[i].name);
    (void)vesk::format_service_lines(*services);
  } else {
    check(services.error().label == "modelctl status");
    const vesk::BackendError error =
        vesk::backend_error_from_parse(services.error(), vesk::BackendSurface::status);
    check(!vesk::check_utf8(error.message));
  }

  const auto models = vesk::parse_model_options(text);
  check_message(models);
  if (!models)
    check(models.error().label == "modelctl list-models");
  const auto engines = vesk::parse_engine_options(text);
  check_message(engines);
  if (!engines)
    check(engines.error().label == "modelctl list-engines");

  const auto config = vesk::parse_modelctl_config(text);
  check_message(config);
  if (config) {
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
