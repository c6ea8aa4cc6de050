// The small tmpfs of the full-disk tests.
#include "small_filesystem.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vesk::test {
namespace {

std::string system_text(int code) {
  return std::strerror(code);
}

// The inode flags of `path`, changed by `change`; the error number.
int change_flags(const std::filesystem::path& path, bool immutable) {
  // Read-only is enough for both ioctls, works on a folder as well as a file, and still opens a
  // file that is already immutable, which an open for writing would not. O_NONBLOCK keeps a FIFO
  // from blocking here.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return errno;
  int flags = 0;
  int code = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    // Saved at once, because close() below may overwrite errno.
    code = errno;
  } else {
    // The flags just read are written back with only this one bit changed, so others on the inode
    // survive.
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
      code = errno;
  }
  close(fd);
  return code;
}

} // namespace

vesk::expected<std::unique_ptr<SmallFilesystem>, std::string>
SmallFilesystem::mount(const std::filesystem::path& dir, std::size_t pages) {
  // The variable has three states: unset means no own namespace was asked for, "yes" means there
  // is one, and other text is the reason it could not be made. The last is passed on to the
  // caller.
  const char* own = std::getenv("VESK_TEST_OWN_MOUNTS");
  if (!own)
    return vesk::unexpected(std::string(
        "the program runs in no mount namespace of its own (run-isolated --own-mounts)"));
  if (std::string(own) != "yes")
    return vesk::unexpected(std::string("no mount namespace of its own: ") + own);
  std::filesystem::create_directories(dir);
  // For 8 pages this gives "size=32768,mode=0755".
  const std::string options = "size=" + std::to_string(pages * page) + ",mode=0755";
  if (::mount("vesk-small", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return vesk::unexpected("cannot mount a tmpfs on " + dir.string() + ": " + system_text(errno));
  // Built only after the mount succeeded, so the destructor never unmounts something this class
  // did not mount. The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<SmallFilesystem>(new SmallFilesystem(dir));
}

SmallFilesystem::~SmallFilesystem() {
  // The flags go first: once the mount is detached, these paths lead to the folder underneath.
  for (const std::filesystem::path& path : immutable_)
    change_flags(path, false);
  if (umount2(dir_.c_str(), MNT_DETACH) != 0)
    ADD_FAILURE() << "cannot unmount " << dir_ << ": " << system_text(errno);
}

std::size_t SmallFilesystem::free_bytes() const {
  // f_bavail counts blocks of f_frsize bytes, so the product is in bytes.
  struct statvfs status {};
  if (statvfs(dir_.c_str(), &status) != 0) {
    ADD_FAILURE() << "statvfs " << dir_ << ": " << system_text(errno);
    return 0;
  }
  return static_cast<std::size_t>(status.f_bavail) * status.f_frsize;
}

// The ASSERT macros return from this function only: after a failure the caller goes on, with the
// failure recorded.
void SmallFilesystem::leave_free(std::size_t bytes) {
  const std::size_t now = free_bytes();
  ASSERT_GE(now, bytes) << "the file system has less room than asked for";
  if (now == bytes)
    return;
  // Appending lets a later call ask for less room: after leave_free(4096), leave_free(0) adds 4096
  // bytes to the same file. With 28672 bytes free and 4096 wanted, 24576 are written, six pages.
  const std::filesystem::path filler = dir_ / ".filler";
  std::ofstream out(filler, std::ios::binary | std::ios::app);
  const std::string block(now - bytes, '\0');
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  // Closed before the check, since a write still in the stream's buffer may fail only when it is
  // flushed.
  out.close();
  ASSERT_TRUE(out) << "cannot fill " << dir_;
  ASSERT_EQ(free_bytes(), bytes);
}

void SmallFilesystem::make_read_only() {
  // A remount replaces the mount's flags, so the two from mount() are repeated to keep them.
  if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) != 0)
    ADD_FAILURE() << "cannot remount " << dir_ << " read-only: " << system_text(errno);
}

vesk::expected<void, std::string>
SmallFilesystem::make_immutable(const std::filesystem::path& path) {
  if (const int code = change_flags(path, true); code != 0)
    return vesk::unexpected("cannot make " + path.string() + " immutable: " + system_text(code));
  // Recorded only on success, so the destructor lifts just the flags set here.
  immutable_.push_back(path);
  return {};
}

const std::vector<DiskFault>& disk_faults() {
  using Made = vesk::expected<void, std::string>;
  static const std::vector<DiskFault> faults{
      {"less room than the new file needs", ENOSPC,
       [](SmallFilesystem& disk, const std::filesystem::path&) -> Made {
         disk.leave_free(SmallFilesystem::page);
         return {};
       }},
      {"no room at all", ENOSPC,
       [](SmallFilesystem& disk, const std::filesystem::path&) -> Made {
         disk.leave_free(0);
         return {};
       }},
      {"a read-only file system", EROFS,
       [](SmallFilesystem& disk, const std::filesystem::path&) -> Made {
         disk.make_read_only();
         return {};
       }},
      {"an immutable file", EPERM,
       [](SmallFilesystem& disk, const std::filesystem::path& folder) {
         return disk.make_immutable(folder / "keyfile");
       }},
      {"an immutable folder", EPERM,
       [](SmallFilesystem& disk, const std::filesystem::path& folder) {
         return disk.make_immutable(folder);
       }},
  };
  return faults;
}

// Groups are added while over 200 bytes remain, then the last one is padded to fit. With an empty
// `own` and 4096 bytes, groups 0 to 59 take 3950 bytes, the last header 23, the padding 121 and
// the end 2. An `own` that leaves less than 25 bytes makes the result longer than `size`.
std::string keyfile_among_others(std::string_view own, std::size_t size) {
  std::string text(own);
  for (int n = 0; text.size() + 200 < size; ++n)
    text += "\n[org/other/app" + std::to_string(n) + "]\nkey='" + std::string(40, 'v') + "'\n";
  text += "\n[org/other/last]\nkey='";
  // Keeps the unsigned subtraction below from wrapping round.
  if (text.size() + 2 <= size)
    text += std::string(size - text.size() - 2, 'w');
  text += "'\n";
  return text;
}

} // namespace vesk::test
