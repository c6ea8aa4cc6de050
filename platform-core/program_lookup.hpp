// Finding a program named without a "/" when the process has no PATH.
#pragma once

#include "platform-core/expected.hpp"

#include <string>
#include <string_view>

namespace vesk {

// Where a program named without a "/" is looked for when PATH is unset: the
// usual system directories and never the working directory. GLib's own
// fallback ends in ".", so a process started from a directory holding a
// file of that name, root-run or not, would run that file.
inline constexpr std::string_view fallback_program_path =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Looks `name` (no "/") up in the colon-separated directories of
// `search_path`, in order, as a PATH search does: the first regular file
// there that this process may execute wins. Without one the error is EACCES
// when an entry of that name exists but may not be run (a plain file, a
// directory), ENOENT otherwise. Empty entries are skipped. Blocking file
// checks; any thread.
vesk::expected<std::string, int> find_program(std::string_view name, std::string_view search_path);

} // namespace vesk
