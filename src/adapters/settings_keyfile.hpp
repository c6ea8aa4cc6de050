// The settings keyfile read by GLib's key file rules before GLib's keyfile
// backend opens it: that backend takes a file it cannot parse as empty (or as
// the lines before the fault) and its first write replaces the whole file,
// every group and value the user had.
#pragma once

#include "platform-core/expected.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The first line of a keyfile that GLib's key file reader refuses.
struct KeyfileFault {
  std::size_t line = 0; // counted from 1, every line included
  // What is wrong with it: "is not a [group] line, a key=value line or a
  // comment", "comes before the first [group] line", "has an invalid group
  // name", "has an invalid key name", "names an encoding other than UTF-8"
  // or "holds a NUL byte".
  std::string reason;
  std::string text; // the line as read (without its line end), raw bytes

  bool operator==(const KeyfileFault&) const = default;
};

// Reads `contents` line by line as g_key_file_load_from_data does (lines end
// at "\n", one "\r" before it dropped; leading ASCII white space skipped; "#"
// and blank lines are comments; "[name]" opens a group; "key=value" belongs
// to the open group; "Encoding" in the first group must be UTF-8) and gives
// the first line it refuses, or none when the whole text reads. A line that
// holds a NUL byte is refused too: GLib would keep only what comes before
// the NUL and write that back. Pure.
std::optional<KeyfileFault> find_keyfile_fault(std::string_view contents);

// Whether the keyfile at `path` (UTF-8) may be handed to GLib's keyfile
// backend: yes when it is missing or reads; otherwise the explanation for a
// SettingsStoreError::unreadable, naming the file, the line and what to do
// ("{path}, line 3: it is not ...: \"colour blue\". Correct or delete that
// line, ..."), or the file and why it cannot be read. Blocks on the file;
// any thread.
vesk::expected<void, std::string> check_settings_keyfile(const std::string& path);

} // namespace vesk
