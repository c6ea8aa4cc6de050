// The file reads shared by the fact collectors.
#include "diagnostics/fact_files.hpp"

#include "platform-core/text.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vesk {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  // A read error (a directory, a sysfs attribute that refuses reads, the
  // files of a process that is exiting) makes libstdc++'s file buffer throw
  // whatever the stream's exception mask says, or else sets badbit; the end
  // of the file sets only eofbit.
  try {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
      return std::nullopt;
    return bytes;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::optional<std::string> bytes = read_file_bytes(path);
  if (!bytes || check_utf8(*bytes))
    return std::nullopt;
  return bytes;
}

std::optional<std::string> read_trimmed_file(const std::filesystem::path& path) {
  std::optional<std::string> text = read_text_file(path);
  if (!text)
    return std::nullopt;
  return std::string(trim_white_space(*text));
}

std::optional<std::string> read_value_file(const std::filesystem::path& path) {
  std::optional<std::string> value = read_trimmed_file(path);
  if (value && value->empty())
    return std::nullopt;
  return value;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::uint64_t> find_key_number(std::string_view text, std::string_view key) {
  for (std::string_view line : split_lines(text)) {
    if (!line.starts_with(key))
      continue;
    const std::vector<std::string_view> words = split_white_space(line.substr(key.size()));
    if (words.empty())
      continue;
    if (std::optional<std::uint64_t> number = parse_decimal<std::uint64_t>(words.front()))
      return number;
  }
  return std::nullopt;
}

std::optional<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error)
    return std::nullopt;
  std::vector<std::filesystem::path> entries;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error)
      break;
    entries.push_back(it->path());
  }
  return entries;
}

} // namespace vesk
