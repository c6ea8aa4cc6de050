// Settings keyfiles that GLib's key file reader refuses, as a user's editor,
// a crash or a mistake leaves them, with the reason the settings store gives
// for each; and the file tree that shows whether a run wrote or made
// anything.
#pragma once

#include "test_support.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct DamagedKeyfile {
  const char* name;
  std::optional<std::string> bytes; // none: a directory in the file's place
  // The store's explanation around the file's path.
  std::string before_path;
  std::string after_path;

  // Puts it at `path`.
  void write(const std::filesystem::path& path) const {
    if (bytes)
      write_file(path, *bytes);
    else
      std::filesystem::create_directories(path);
  }
  // "cannot read the settings file: {explanation}" for the file at `path`.
  std::string error(const std::filesystem::path& path) const {
    return "cannot read the settings file: " + before_path + path.string() + after_path;
  }
};

// One malformed line first or among the daemon's values and another schema's
// group (GLib would read the file as empty and its first write would erase
// them all), binary bytes after a good start, and a directory.
inline std::vector<DamagedKeyfile> damaged_keyfiles() {
  using namespace std::string_literals;
  const std::string not_a_line =
      "it is not a [group] line, a key=value line or a comment: \"sounds false\"";
  const std::string what_to_do =
      ". Correct or delete that line, or move the file away to start from the default settings. "
      "Nothing is written to the file until it can be read.";
  return {
      {"one malformed line first", "sounds false\n[com/halvaren/Vesk/Dictation]\nsounds=false\n",
       "", ", line 1: " + not_a_line + what_to_do},
      {"one malformed line in the middle",
       "[com/halvaren/Vesk/Dictation]\n"
       "vocabulary=['Halvaren', 'Vesk']\n"
       "\n"
       "sounds false\n"
       "language='fr'\n"
       "[org/gnome/desktop/interface]\n"
       "color-scheme='prefer-dark'\n",
       "", ", line 4: " + not_a_line + what_to_do},
      {"binary bytes", "[com/halvaren/Vesk/Dictation]\nsounds=false\n\x89PNG\0\x01"s, "",
       ", line 3: it holds a NUL byte: \"\ufffdPNG\\0\\u{1}\"" + what_to_do},
      {"a directory in the file's place", std::nullopt, "Error reading file \u201c",
       "\u201d: Is a directory. Make the file readable, or move it away to start from the default "
       "settings. Nothing is written to it until it can be read."},
  };
}

// Every file and directory under `root` (links as links), with the bytes of
// each file.
inline std::map<std::string, std::string> file_tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_symlink())
      tree[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      tree[name] = "directory";
    else
      tree[name] = read_file(entry.path());
  }
  return tree;
}

} // namespace vesk::test
