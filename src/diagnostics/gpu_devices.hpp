// The machine's graphics adapters as the PCI devices under sysfs describe
// them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk {

inline constexpr const char* pci_devices_dir = "/sys/bus/pci/devices";

// One text per display controller (a PCI class beginning "0x03"): the
// vendor's name (AMD, NVIDIA or Intel, else the vendor id as sysfs writes
// it), a space and the device id, then " {size} VRAM" when the device
// reports its video memory. Sorted by their bytes. A device whose class,
// vendor or device cannot be read is left out; an unreadable directory gives
// none. Blocking file reads; any thread; never fails.
std::vector<std::string>
read_gpu_devices(const std::filesystem::path& devices_dir = pci_devices_dir);

// Whether one of the adapters is NVIDIA's (its text begins "NVIDIA "). Reads
// the devices afresh on every call.
bool has_nvidia_gpu(const std::filesystem::path& devices_dir = pci_devices_dir);

} // namespace vesk
