// Byte and download sizes at their bounds, and the graphics adapters read
// from a fixture tree of PCI devices.
#include "diagnostics/download_size.hpp"
#include "diagnostics/gpu_devices.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Checks the text made from byte counts, download sizes and graphics adapters. The two size tests
// walk a table of SizeCase rows and compare the formatted text at and next to each bound. The
// adapter tests first lay out a tree in a fresh TempDir through lay_device, one directory per
// device with one small file per attribute. They then read that tree with read_gpu_devices and
// has_nvidia_gpu, so the result depends on the fixture and not on the machine's own hardware.
struct SizeCase {
  std::uint64_t bytes;
  const char* text;
};

TEST(ByteSize, ChangesUnitAtEachBinaryBound) {
  // There is no KiB step: 524288 is half a MiB and still prints in bytes. The unit is chosen from
  // the exact count before rounding. TiB is the last unit, so UINT64_MAX gives 2^64 / 2^40 =
  // 16777216.0 TiB after rounding.
  const SizeCase cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {524288, "524288 B"},
      {1048575, "1048575 B"},
      {1048576, "1.0 MiB"},
      {1073741823, "1024.0 MiB"}, // 1023.99… MiB is below the next unit
      {1073741824, "1.0 GiB"},
      {16642998272, "15.5 GiB"},
      {16318004ull * 1024, "15.6 GiB"},
      {1099511627776, "1.0 TiB"},
      {1024ull * 1099511627776, "1024.0 TiB"},
      {UINT64_MAX, "16777216.0 TiB"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_byte_size(c.bytes), c.text);
  }
}

TEST(DownloadSize, WritesWholeMegabytesOnlyInsideItsRange) {
  // Whole megabytes are used from 100000000 up to just below 999500000, the first count that
  // half-up rounding would turn into 1000. The MB texts hold a no-break space, so a plain one here
  // would fail the comparison.
  const SizeCase cases[] = {
      {99999999, "100.0\u00a0MB"}, // below the range: GLib's format
      {100000000, "100\u00a0MB"},
      {100499999, "100\u00a0MB"},
      {100500000, "101\u00a0MB"}, // half up
      {999499999, "999\u00a0MB"},
      {999500000, "999.5\u00a0MB"}, // above: GLib's format, not "1000 MB"
      {0, "0 bytes"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_download_size(c.bytes), c.text);
  }
}

// An attribute set to std::nullopt gets no file at all, which differs from a file with unusable
// content.
struct Device {
  const char* name;
  std::optional<const char*> pci_class;
  std::optional<const char*> vendor;
  std::optional<const char*> device;
  std::optional<const char*> vram;
};

void lay_device(const test::TempDir& dir, const Device& d) {
  const std::filesystem::path path = dir / d.name;
  std::filesystem::create_directories(path);
  if (d.pci_class)
    test::write_file(path / "class", std::string(*d.pci_class) + "\n");
  if (d.vendor)
    test::write_file(path / "vendor", std::string(*d.vendor) + "\n");
  if (d.device)
    test::write_file(path / "device", std::string(*d.device) + "\n");
  if (d.vram)
    test::write_file(path / "mem_info_vram_total", std::string(*d.vram) + "\n");
}

TEST(GpuDevices, DescribesDisplayControllersSortedWithTheirVideoMemory) {
  test::TempDir dir;
  // Only the top byte of the class decides, so 0x030000, 0x030200 and 0x038000 all count. The last
  // three rows each lack one of vendor, device or class and must be left out.
  const Device devices[] = {
      {"0000:01:00.0", "0x030000", "0x10de", "0x2684", std::nullopt},
      {"0000:03:00.0", "0x038000", "0x1002", "0x73bf", "17163091968"},
      {"0000:00:02.0", "0x030200", "0x8086", "0x46a6", "not a number"},
      {"0000:04:00.0", "0x030000", "0x1af4", "0x1050", std::nullopt},
      {"0000:00:1f.3", "0x040300", "0x10de", "0x10f0", std::nullopt}, // audio
      {"0000:00:14.0", "0x0c0330", "0x8086", "0x7ae0", std::nullopt}, // USB
      {"0000:05:00.0", "0x0403", "0x10de", "0x1111", std::nullopt},   // 03 is the subclass
      {"0000:06:00.0", "0x030000", std::nullopt, "0x2222", std::nullopt},
      {"0000:07:00.0", "0x030000", "0x10de", std::nullopt, std::nullopt},
      {"0000:08:00.0", std::nullopt, "0x10de", "0x3333", std::nullopt},
  };
  for (const Device& d : devices)
    lay_device(dir, d);
  test::write_file(dir / "not-a-device", "");

  // The order is that of the finished texts, not of the PCI addresses, so a bare "0x…" vendor
  // comes before the letters. 17163091968 bytes are 15.98 GiB, shown as 16.0; unreadable video
  // memory drops only that part.
  EXPECT_EQ(read_gpu_devices(dir.path()), (std::vector<std::string>{
                                              "0x1af4 0x1050",
                                              "AMD 0x73bf 16.0 GiB VRAM",
                                              "Intel 0x46a6",
                                              "NVIDIA 0x2684",
                                          }));
  EXPECT_TRUE(has_nvidia_gpu(dir.path()));
}

TEST(GpuDevices, FindsNoNvidiaAdapterWithoutOne) {
  test::TempDir dir;
  lay_device(dir, {"0000:00:02.0", "0x030000", "0x8086", "0x46a6", std::nullopt});
  // NVIDIA's sound function is not a display controller.
  lay_device(dir, {"0000:01:00.1", "0x040300", "0x10de", "0x22ba", std::nullopt});
  EXPECT_FALSE(has_nvidia_gpu(dir.path()));
  EXPECT_TRUE(read_gpu_devices(dir / "missing").empty());
  EXPECT_FALSE(has_nvidia_gpu(dir / "missing"));
}

// sysfs writes the vendor id in lower case; one written in capitals names
// the same vendor.
TEST(GpuDevices, ReadsTheVendorIdInAnyCase) {
  test::TempDir dir;
  lay_device(dir, {"0000:01:00.0", "0x030000", "0x10DE", "0x2782", std::nullopt});
  lay_device(dir, {"0000:02:00.0", "0x030000", "0x1AF4", "0x1050", std::nullopt});
  // Case is ignored only for the lookup: an unknown vendor keeps its capitals in the text.
  EXPECT_EQ(read_gpu_devices(dir.path()),
            (std::vector<std::string>{"0x1AF4 0x1050", "NVIDIA 0x2782"}));
  EXPECT_TRUE(has_nvidia_gpu(dir.path()));
}

} // namespace
} // namespace vesk
