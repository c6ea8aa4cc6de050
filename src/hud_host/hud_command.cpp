// Building the HUD command and reading the host's settings.
#include "hud_host/hud_command.hpp"

#include "platform-core/text.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace vesk {
namespace {

// Works out which program the host starts and where the compositor's socket is, without starting
// or opening either. The environment is read into HudCommandInputs, and build_hud_command turns
// that and the session kind into an argument list or an error text. Its checks go through
// is_executable_on_path, which ends in this stat test: a regular file with an execute bit for
// owner, group or others.
bool is_executable_file(const std::string& candidate) {
  struct stat st;
  return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

} // namespace

HudCommandInputs HudCommandInputs::from_environment() {
  HudCommandInputs in;
  // check_utf8 gives a value for malformed text, so the negation lets valid UTF-8 through.
  if (const char* binary = std::getenv("VESK_HUD_BINARY"); binary && !check_utf8(binary))
    in.hud_binary = binary;
  // Unset and empty differ later: without PATH a bare name is never found, while an empty PATH is
  // one empty entry, the current directory.
  if (const char* path = std::getenv("PATH"))
    in.path = path;
  return in;
}

vesk::expected<std::vector<std::string>, std::string>
build_hud_command(SessionKind kind, const HudCommandInputs& in) {
  const char* host = kind == SessionKind::Wayland ? "layer-shell" : "x11";
  // An empty VESK_HUD_BINARY counts as unset and falls through to drup.
  if (in.hud_binary && !in.hud_binary->empty()) {
    // A development HUD that is not there is an error, not a reason to run
    // the packaged one instead.
    if (!is_executable_on_path(*in.hud_binary, in.path))
      return vesk::unexpected(fmt::format("VESK_HUD_BINARY is not executable: {}", *in.hud_binary));
    return std::vector<std::string>{*in.hud_binary, "--host", host};
  }
  if (is_executable_on_path("drup", in.path) || is_executable_on_path(in.installed_drup, in.path))
    return std::vector<std::string>{"drup", "run", "vesk.hud", "--host", host};
  return vesk::unexpected(std::string("drup is not installed"));
}

bool is_executable_on_path(std::string_view name, const std::optional<std::string>& path) {
  if (name.find('/') != std::string_view::npos)
    return is_executable_file(std::string(name));
  if (!path)
    return false;
  // For "/a::/b" and "drup" the candidates are "/a/drup", then "drup" from the empty entry, then
  // "/b/drup".
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path->find(':', start);
    const std::string dir =
        path->substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = dir.empty() ? std::string(name) : dir + "/" + std::string(name);
    if (is_executable_file(candidate))
      return true;
    if (end == std::string::npos)
      return false;
    // After a trailing ":" start equals the length, which substr accepts and answers with an empty
    // entry.
    start = end + 1;
  }
}

std::optional<std::string> resolve_wayland_socket(std::string_view wayland_display,
                                                  const std::optional<std::string>& runtime_dir) {
  return wayland_socket_path(wayland_display, runtime_dir);
}

std::uint64_t parse_grace_ms(const char* value) {
  if (!value)
    return default_grace_ms;
  // "0" parses and stays 0; only a failed parse gives the default.
  return parse_decimal<std::uint64_t>(value).value_or(default_grace_ms);
}

// 4294967296 becomes 4294967295; a plain cast would make it 0.
unsigned int timer_interval_ms(std::uint64_t ms) {
  return ms > std::numeric_limits<unsigned int>::max() ? std::numeric_limits<unsigned int>::max()
                                                       : static_cast<unsigned int>(ms);
}

} // namespace vesk
