// The PATH search used where the process has no PATH: the first runnable
// file wins; a match that may not be run is passed over, and reported when
// nothing else matches.
#include "platform-core/program_lookup.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace vesk {
namespace {

TEST(ProgramLookup, SearchesTheDirectoriesInOrderAsAPathSearchDoes) {
  test::TempDir tmp;
  const auto dir = [&](const char* name) { return (tmp / name).string(); };
  test::write_script(tmp / "a" / "tool", "true\n");
  test::write_script(tmp / "b" / "tool", "true\n");
  test::write_file(tmp / "plain" / "tool", "#!/bin/sh\ntrue\n"); // no execute bit
  std::filesystem::create_directories(tmp / "folder" / "tool");
  std::filesystem::create_directories(tmp / "empty");

  using Found = vesk::expected<std::string, int>;
  const struct {
    const char* name;
    std::string search_path;
    Found found;
  } cases[] = {
      {"the first directory that has it", dir("empty") + ":" + dir("a") + ":" + dir("b"),
       dir("a") + "/tool"},
      {"a plain file is passed over", dir("plain") + ":" + dir("b"), dir("b") + "/tool"},
      {"a directory is passed over", dir("folder") + ":" + dir("a"), dir("a") + "/tool"},
      {"empty entries are no directory", "::" + dir("b") + ":", dir("b") + "/tool"},
      {"only a plain file", dir("empty") + ":" + dir("plain"), vesk::unexpected(EACCES)},
      {"only a directory", dir("folder"), vesk::unexpected(EACCES)},
      {"nowhere", dir("empty") + ":/nonexistent", vesk::unexpected(ENOENT)},
      {"no directories at all", "", vesk::unexpected(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_program("tool", c.search_path), c.found);
  }
}

} // namespace
} // namespace vesk
