// The settings keyfile read by GLib's key file rules before anything is
// written over it: a key file reader takes a file it cannot parse as empty
// (or as the lines before the fault), and a write of that copy would replace
// the whole file, every group and value the user had.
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

// The text of the keyfile at `path` (UTF-8), for a writer that keeps every
// group of it: none when the file is missing; otherwise the explanation for
// a SettingsStoreError::unreadable when it does not read, naming the file,
// the line and what to do ("{path}, line 3: it is not ...: \"colour
// blue\". Correct or delete that line, ..."), or the file and why it cannot
// be read. Blocks on the file; any thread.
vesk::expected<std::optional<std::string>, std::string>
read_settings_keyfile(const std::string& path);

// Whether the keyfile at `path` may be read and written over: yes when it is
// missing or reads; otherwise read_settings_keyfile's explanation.
vesk::expected<void, std::string> check_settings_keyfile(const std::string& path);

// The file `path` names once every symbolic link in its last part is
// followed, a relative target from the real directory of its link: a writer
// that renames a new file over the path would otherwise put a regular file
// in the link's place and leave the target (a dotfiles checkout, say)
// unchanged. The path itself when it is no link, or is missing. Errors
// ("cannot follow {path}: {why}"): a link that cannot be read or whose
// directory cannot be resolved, and a chain of more links than the system
// follows (a loop). Blocks on the file system; any thread.
vesk::expected<std::string, std::string> follow_keyfile_links(const std::string& keyfile);

// The system's text for an error number and the number, "Permission denied
// (os error 13)". Any thread.
std::string os_error_text(int code);

} // namespace vesk
