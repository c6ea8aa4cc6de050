// A PATH search over a fixed list of directories.
#include "platform-core/program_lookup.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

vesk::expected<std::string, int> find_program(std::string_view name, std::string_view search_path) {
  bool refused = false;
  while (!search_path.empty()) {
    const std::size_t colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    search_path =
        colon == std::string_view::npos ? std::string_view() : search_path.substr(colon + 1);
    if (dir.empty())
      continue;
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) != 0)
      continue;
    // The effective ids decide, as they do for exec.
    if (S_ISREG(info.st_mode) && faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
      return candidate;
    refused = true;
  }
  return vesk::unexpected(refused ? EACCES : ENOENT);
}

} // namespace vesk
