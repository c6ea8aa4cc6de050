// Byte counts as people read them: memory and video memory sizes in binary
// units, and download sizes in decimal megabytes.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// "{n} B" below 1 MiB; otherwise MiB, GiB or TiB with one decimal
// ("15.5 GiB"), TiB being the largest unit ("1024.0 TiB"). Pure; any thread.
std::string format_byte_size(std::uint64_t bytes);

// From 100,000,000 up to 999,499,999 bytes the whole number of megabytes,
// rounded half up, a no-break space and "MB" ("650 MB"), so that the sizes of
// the model downloads read alike; every other size in GLib's own format
// (which translates its units). Pure; any thread.
std::string format_download_size(std::uint64_t bytes);

} // namespace vesk
