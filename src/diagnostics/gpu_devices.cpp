// The graphics adapters from sysfs.
#include "diagnostics/gpu_devices.hpp"

#include "diagnostics/download_size.hpp"
#include "diagnostics/fact_files.hpp"
#include "platform-core/text.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vesk {
namespace {

// Compared in lower case: sysfs writes the ids so, but nothing guarantees
// it ("0x10DE" is NVIDIA too). An unknown id is shown as it was read.
std::string vendor_name(const std::string& vendor) {
  std::string id = vendor;
  for (char& c : id)
    c = g_ascii_tolower(c);
  if (id == "0x1002")
    return "AMD";
  if (id == "0x10de")
    return "NVIDIA";
  if (id == "0x8086")
    return "Intel";
  return vendor;
}

std::optional<std::string> describe_device(const std::filesystem::path& device) {
  const std::optional<std::string> pci_class = read_trimmed_file(device / "class");
  const std::optional<std::string> vendor = read_trimmed_file(device / "vendor");
  const std::optional<std::string> id = read_trimmed_file(device / "device");
  if (!pci_class || !vendor || !id)
    return std::nullopt;
  // Base class 0x03: display controllers (VGA, 3D, other).
  if (pci_class->size() < 4 || !pci_class->starts_with("0x03"))
    return std::nullopt;
  std::string text = vendor_name(*vendor) + " " + *id;
  const std::optional<std::string> vram = read_trimmed_file(device / "mem_info_vram_total");
  if (vram) {
    if (const std::optional<std::uint64_t> bytes = parse_decimal<std::uint64_t>(*vram))
      text += " " + format_byte_size(*bytes) + " VRAM";
  }
  return text;
}

} // namespace

std::vector<std::string> read_gpu_devices(const std::filesystem::path& devices_dir) {
  std::vector<std::string> gpus;
  const auto devices = list_directory(devices_dir);
  if (!devices)
    return gpus;
  for (const std::filesystem::path& device : *devices) {
    if (std::optional<std::string> text = describe_device(device))
      gpus.push_back(std::move(*text));
  }
  std::sort(gpus.begin(), gpus.end());
  return gpus;
}

bool has_nvidia_gpu(const std::filesystem::path& devices_dir) {
  const std::vector<std::string> gpus = read_gpu_devices(devices_dir);
  return std::any_of(gpus.begin(), gpus.end(),
                     [](const std::string& gpu) { return gpu.starts_with("NVIDIA "); });
}

} // namespace vesk
