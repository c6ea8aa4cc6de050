// The small file reads that every fact collector shares: a whole file as
// bytes or as text, trimmed values and the "Key: number" lines of the
// kernel's status files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The whole file, or nothing when it cannot be opened or read. Blocking;
// any thread.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// The whole file when it can be read and is valid UTF-8; nothing otherwise.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// read_text_file trimmed of white space at both ends.
std::optional<std::string> read_trimmed_file(const std::filesystem::path& path);

// The same, counting a blank file as missing.
std::optional<std::string> read_value_file(const std::filesystem::path& path);

// The lines of `text`, split at "\n" with a "\r" before it dropped; no
// empty line after a final line break.
std::vector<std::string_view> split_lines(std::string_view text);

// The value of the first line that begins with `key` and whose first word
// after the key is an unsigned decimal number (an optional leading "+"),
// as in /proc/meminfo ("MemTotal:  16318004 slot_b"). Pure.
std::optional<std::uint64_t> find_key_number(std::string_view text, std::string_view key);

// The names of a directory's entries in the order the directory gives
// them; entries that cannot be read are left out, and a directory that
// cannot be listed gives nothing at all.
std::optional<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& dir);

} // namespace vesk
