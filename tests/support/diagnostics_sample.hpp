// Everything the Diagnostics report can hold, with its widest label ("Shell
// extension"), long values, and the home folder and a secret in the
// daemon's last error for the report to redact.
#pragma once

#include "diagnostics/report.hpp"

#include <glib.h>

#include <string>

namespace vesk::test {

// The home folder is looked up at run time, so both texts that contain it hold the path of whoever
// runs the test, and an expected text must be built from the same g_get_home_dir call.
inline DiagnosticsInput everything_collected() {
  const std::string home = g_get_home_dir();
  SystemFacts system;
  system.os = {"Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "GNOME, wayland", "43.9"};
  system.machine = {"AMD Ryzen 7 7840U, 16 threads, avx avx2 avx512f f16c fma",
                    "30.6 GiB RAM, 8.0 GiB swap",
                    {"AMD 0x15bf 512.0 MiB VRAM", "NVIDIA 0x28a0"}};
  // The shifts turn MiB into bytes: 200ull << 20 is 209,715,200, that is 200 MiB.
  system.daemon_process = ProcessFacts{4242, 200ull << 20, 300ull << 20};
  system.daemon_properties =
      DaemonProperties{3, InputLevels::measured(-48, -70, -22, 27),
                       LastErrorFacts{"the model stopped: token=abc", "see " + home + "/log",
                                      "2024-05-01 10:00:00"}};
  system.extension.shell_version = "43.9";
  system.extension.extension =
      ExtensionReport::known("error", "Missing " + home + "/x", ExtensionOrigin::ConfigPackage);

  PerformanceFacts performance;
  // The second class has no first value, so the sample holds the set and the unset form of that
  // optional.
  performance.cpu_classes = {{4400000, 8, 5100000, 5100000, 400000, 0},
                             {std::nullopt, 8, 3300000, 2000000, 400000, 8}};
  performance.power = {"balanced", "Charging", true};
  performance.pressure = PressureFacts{5, 1234, 10000};

  DiagnosticsInput input;
  input.system = system;
  input.performance = performance;
  input.inventory_known = true;
  input.installed = {{"vesk", "0.9.1"}, {"vesk-parakeet", "2.0"}, {"vesk-whisper", "1.1"}};
  // One provider has its optional fields filled, the other leaves them unset and carries a problem
  // text instead. 3ull << 29 is 1.5 GiB and 2ull << 30 is 2 GiB; the ull suffix matters, as both
  // values overflow a 32-bit int.
  input.providers = {
      {"vesk-parakeet",
       "2.0",
       ProviderConnection::Connected,
       "onnx-cpu",
       "parakeet-tdt-0.6b",
       {"inference: active", "download: inactive"},
       {},
       ProcessFacts{5151, 3ull << 29, 2ull << 30}},
      {"vesk-whisper",
       "",
       ProviderConnection::NotConnected,
       std::nullopt,
       std::nullopt,
       {},
       {"Model control command: status failed"},
       std::nullopt},
  };
  return input;
}

} // namespace vesk::test
