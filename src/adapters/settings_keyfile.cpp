// The settings keyfile checked line by line by GLib's key file rules.
#include "adapters/settings_keyfile.hpp"

#include "platform-core/glib_ptr.hpp"
#include "platform-core/text.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <sys/stat.h>

namespace vesk {
namespace {

// At most this many characters of a refused line go into the message.
constexpr std::size_t quoted_characters = 60;

// The line checks below walk a NUL-terminated copy of the line with the same
// GLib calls as the key file reader (GLib 2.74, gkeyfile.c), so that bytes
// that are not UTF-8 are stepped over exactly as it steps over them.

bool is_group_line(const char* p) {
  if (*p != '[')
    return false;
  ++p;
  while (*p && *p != ']')
    p = g_utf8_find_next_char(p, nullptr);
  if (*p != ']')
    return false;
  // Blanks and tabs may follow the "]".
  p = g_utf8_find_next_char(p, nullptr);
  while (*p == ' ' || *p == '\t')
    p = g_utf8_find_next_char(p, nullptr);
  return *p == '\0';
}

bool is_group_name(const char* name) {
  const char* q = name;
  while (*q && *q != ']' && *q != '[' && !g_ascii_iscntrl(*q))
    q = g_utf8_find_next_char(q, nullptr);
  return *q == '\0' && q != name;
}

// A key, optionally followed by one "[locale]" of letters, digits, "-",
// "_", "." and "@"; no blank before the "[".
bool is_key_name(const char* name, std::size_t length) {
  const char* p = name;
  const char* q = name;
  const char* end = name + length;
  while (q < end && *q && *q != '=' && *q != '[' && *q != ']') {
    q = g_utf8_find_next_char(q, end);
    if (!q)
      q = end;
  }
  if (q == p)
    return false;
  if (*p == ' ' || q[-1] == ' ')
    return false;
  if (*q == '[') {
    ++q;
    while (q < end && *q != '\0' &&
           (g_unichar_isalnum(g_utf8_get_char_validated(q, end - q)) || *q == '-' || *q == '_' ||
            *q == '.' || *q == '@')) {
      q = g_utf8_find_next_char(q, end);
      if (!q) {
        q = end;
        break;
      }
    }
    if (*q != ']')
      return false;
    ++q;
  }
  return q >= end;
}

// What the reader knows between lines: the first group's name (only there
// is "Encoding" checked) and the group lines belong to.
struct ReaderState {
  std::optional<std::string> first_group;
  std::optional<std::string> current_group;
};

// The reason `line` is refused, or none; updates the state as the reader does.
std::optional<std::string> check_line(const std::string& line, ReaderState& state) {
  if (line.find('\0') != std::string::npos)
    return "holds a NUL byte";
  const char* start = line.c_str();
  while (g_ascii_isspace(*start))
    ++start;
  if (*start == '#' || *start == '\0')
    return std::nullopt;
  const std::size_t length = line.size() - static_cast<std::size_t>(start - line.c_str());
  if (is_group_line(start)) {
    // The name runs up to the last "]".
    const char* name_end = start + length - 1;
    while (*name_end != ']')
      --name_end;
    std::string name(start + 1, name_end);
    if (!is_group_name(name.c_str()))
      return "has an invalid group name";
    if (!state.first_group)
      state.first_group = name;
    state.current_group = std::move(name);
    return std::nullopt;
  }
  const char* equals = std::strchr(start, '=');
  if (!equals || equals == start)
    return "is not a [group] line, a key=value line or a comment";
  if (!state.current_group)
    return "comes before the first [group] line";
  const char* key_end = equals - 1;
  while (g_ascii_isspace(*key_end))
    --key_end;
  const std::size_t key_length = static_cast<std::size_t>(key_end - start) + 1;
  if (!is_key_name(start, key_length))
    return "has an invalid key name";
  const std::string_view key(start, key_length);
  if (key == "Encoding" && state.current_group == state.first_group) {
    const char* value = equals + 1;
    while (g_ascii_isspace(*value))
      ++value;
    const std::size_t value_length = length - static_cast<std::size_t>(value - start);
    if (value_length != 5 || g_ascii_strncasecmp(value, "UTF-8", 5) != 0)
      return "names an encoding other than UTF-8";
  }
  return std::nullopt;
}

std::string quoted_line(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  const std::string_view shown = take_code_points(valid, quoted_characters);
  std::string quoted = quote_literal(shown);
  if (shown.size() < valid.size())
    quoted += "…";
  return quoted;
}

} // namespace

std::optional<KeyfileFault> find_keyfile_fault(std::string_view contents) {
  ReaderState state;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < contents.size()) {
    ++number;
    const std::size_t newline = contents.find('\n', start);
    std::string line(
        contents.substr(start, newline == contents.npos ? contents.npos : newline - start));
    // The reader drops a "\r" before a line feed, but keeps one that ends
    // the file.
    if (newline != contents.npos && !line.empty() && line.back() == '\r')
      line.pop_back();
    if (std::optional<std::string> reason = check_line(line, state))
      return KeyfileFault{number, std::move(*reason), std::move(line)};
    if (newline == contents.npos)
      break;
    start = newline + 1;
  }
  return std::nullopt;
}

vesk::expected<std::optional<std::string>, std::string>
read_settings_keyfile(const std::string& path) {
  char* data = nullptr;
  gsize length = 0;
  ErrorSlot error;
  if (!g_file_get_contents(path.c_str(), &data, &length, error.out())) {
    const GlibError info = error.take();
    if (info.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT))
      return std::optional<std::string>();
    return vesk::unexpected(utf8_cut(info.message) +
                            ". Make the file readable, or move it away to start from the default "
                            "settings. Nothing is written to it until it can be read.");
  }
  GCharPtr owned(data);
  std::string contents(data, length);
  const std::optional<KeyfileFault> fault = find_keyfile_fault(contents);
  if (!fault)
    return std::optional<std::string>(std::move(contents));
  return vesk::unexpected(path + ", line " + std::to_string(fault->line) + ": it " + fault->reason +
                          ": " + quoted_line(fault->text) +
                          ". Correct or delete that line, or move the file away to start from "
                          "the default settings. Nothing is written to the file until it can be "
                          "read.");
}

vesk::expected<void, std::string> check_settings_keyfile(const std::string& path) {
  auto read = read_settings_keyfile(path);
  if (!read)
    return vesk::unexpected(std::move(read.error()));
  return {};
}

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

vesk::expected<std::string, std::string> follow_keyfile_links(const std::string& keyfile) {
  // The kernel's own limit on links followed in one lookup.
  constexpr int most_links = 40;
  const std::string cannot_follow = "cannot follow " + utf8_lossy(keyfile) + ": ";
  std::string path = keyfile;
  for (int followed = 0; followed <= most_links; ++followed) {
    GStatBuf status;
    if (g_lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
      return path;
    if (followed == most_links)
      break;
    ErrorSlot error;
    GCharPtr target(g_file_read_link(path.c_str(), error.out()));
    if (!target)
      return vesk::unexpected(cannot_follow + utf8_cut(error.take().message));
    if (g_path_is_absolute(target.get())) {
      path = target.str();
      continue;
    }
    GCharPtr directory(g_path_get_dirname(path.c_str()));
    std::unique_ptr<char, decltype(&std::free)> real(realpath(directory.get(), nullptr),
                                                     &std::free);
    if (!real)
      return vesk::unexpected(cannot_follow + os_error_text(errno));
    const std::string base = real.get();
    path = base.back() == '/' ? base + target.str() : base + "/" + target.str();
  }
  return vesk::unexpected(cannot_follow + os_error_text(ELOOP));
}

} // namespace vesk
