// A real file system of a few pages, mounted in the test program's own mount
// namespace, for writes the disk cannot take: full, read-only, or holding
// immutable files.
#pragma once

#include "platform-core/expected.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

namespace vesk::test {

// A tmpfs of `pages` memory pages (4 KiB each) mounted over `dir`, which it
// creates. Only in a program that tests/harness/run-isolated started with
// --own-mounts: the mount is the program's alone and goes with it.
// The destructor lifts every immutable flag it set and unmounts.
class SmallFilesystem {
public:
  // The mounted file system, or why there is none (for GTEST_SKIP).
  static vesk::expected<std::unique_ptr<SmallFilesystem>, std::string>
  mount(const std::filesystem::path& dir, std::size_t pages);
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Fills the file system with a file of its own until `bytes` (a whole
  // number of pages) stay free.
  void leave_free(std::size_t bytes);
  // Remounts it read-only: every write fails with EROFS.
  void make_read_only();
  // Sets the immutable flag (chattr +i) on `path`: as a file it can be
  // neither written nor replaced, as a folder nothing in it can be made,
  // renamed or removed (EPERM), root included. Why not, where the file
  // system keeps no such flag (tmpfs has it from Linux 6.0 on).
  vesk::expected<void, std::string> make_immutable(const std::filesystem::path& path);

  // The free bytes now.
  std::size_t free_bytes() const;

  static constexpr std::size_t page = 4096;

private:
  explicit SmallFilesystem(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path dir_;
  std::vector<std::filesystem::path> immutable_;
};

// One way a file system cannot take a write, and the error number the
// write fails with.
struct DiskFault {
  const char* name;
  int code;
  // Makes `disk` unable to take a write into `folder` (a folder on it that
  // holds the file "keyfile"); why not, where this file system cannot.
  std::function<vesk::expected<void, std::string>(SmallFilesystem& disk,
                                                  const std::filesystem::path& folder)>
      apply;
};

// Every way of the full-disk tests, for a table: less room than a new copy
// of the file needs, no room at all, a read-only file system, an immutable
// file and an immutable folder. The room is counted for a file of up to
// three pages on a file system of eight.
const std::vector<DiskFault>& disk_faults();

// A keyfile of exactly `size` bytes: `own` (whole groups of the caller's)
// and then other programs' groups.
std::string keyfile_among_others(std::string_view own, std::size_t size);

} // namespace vesk::test
