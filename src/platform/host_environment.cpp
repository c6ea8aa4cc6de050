// Capturing the session's directories and variables, and finding processes.
#include "platform/host_environment.hpp"

#include "platform-core/text.hpp"

#include <glib.h>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

constexpr const char* im_variable_names[] = {"GTK_IM_MODULE", "XMODIFIERS"};

std::vector<std::string> split_path(const char* path) {
  std::vector<std::string> dirs;
  if (!path)
    return dirs;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    dirs.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos)
      break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

} // namespace

HostEnvironment capture_input_method_environment() {
  HostEnvironment environment;
  // getenv, not g_getenv: PATH is taken as bytes, whatever its encoding.
  environment.path_dirs = split_path(std::getenv("PATH"));
  environment.home_dir = g_get_home_dir();
  environment.user_config_dir = g_get_user_config_dir();
  for (const char* const* dir = g_get_system_config_dirs(); *dir; ++dir)
    environment.system_config_dirs.emplace_back(*dir);
  environment.data_dirs.emplace_back(g_get_user_data_dir());
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    environment.data_dirs.emplace_back(*dir);
  environment.as_root = geteuid() == 0;
  for (const char* name : im_variable_names) {
    const char* value = std::getenv(name);
    if (value && !check_utf8(value))
      environment.im_variables.emplace(name, value);
  }
  return environment;
}

bool process_has_ended(const std::filesystem::path& entry) {
  // The state is the field after the name in parentheses, which may itself
  // hold spaces and parentheses: the last ")" ends it.
  const std::optional<std::string> stat = read_utf8_text(entry / "stat");
  if (!stat)
    return false;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size())
    return false;
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

bool find_user_process(const HostEnvironment& environment, const std::string& name) {
  GDir* dir = g_dir_open(environment.proc_dir.c_str(), 0, nullptr);
  if (!dir)
    return false;
  const uid_t uid = getuid();
  bool found = false;
  while (const char* entry = g_dir_read_name(dir)) {
    const std::filesystem::path entry_path = environment.proc_dir / entry;
    const std::optional<std::string> comm = read_utf8_text(entry_path / "comm");
    if (!comm || trim_white_space(*comm) != name)
      continue;
    // A process that has ended but is not reaped yet (a zombie, which
    // keeps its name until its parent or init reaps it) runs no more.
    if (process_has_ended(entry_path))
      continue;
    struct stat status;
    if (lstat(entry_path.c_str(), &status) != 0)
      continue;
    if (status.st_uid == uid) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

std::optional<std::string> read_utf8_text(const std::filesystem::path& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
    return std::nullopt;
  std::string text(contents, length);
  g_free(contents);
  if (check_utf8(text))
    return std::nullopt;
  return text;
}

} // namespace vesk
