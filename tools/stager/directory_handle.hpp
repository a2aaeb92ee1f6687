#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {

// How every folder of a staged tree is opened: never through a link, never
// inherited by a child.
inline constexpr int kStageFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// How a file's bytes reach it: write(2) unless a test puts a failure in
// their way. `path` is the file's path beneath the handle.
using DirectoryWriteSeam = std::function<ssize_t(std::string_view path, int fd, const void* data, size_t size)>;

// One file made through a `DirectoryHandle`, open for writing.
class HandleFile {
 public:
  // All of `size` bytes, through partial and interrupted writes.
  Expected<void> write(const char* data, size_t size);
  // Flushes the file to disk and closes it; either failure is returned.
  Expected<void> finish();

 private:
  friend class DirectoryHandle;
  HandleFile(platform::UniqueFd fd, std::string path, DirectoryWriteSeam seam)
      : fd_(std::move(fd)), path_(std::move(path)), seam_(std::move(seam)) {}
  platform::UniqueFd fd_;
  std::string path_;
  DirectoryWriteSeam seam_;
};

// An open directory through which entries are made and removed strictly
// beneath it. Paths are "/"-separated and relative; each is reached one
// component at a time from the handle's descriptor, and no step follows a
// symbolic link, so nothing made or removed through the handle can land
// outside the directory, whatever another process does to the tree
// meanwhile. Modes are set after creation, so the umask never narrows them.
class DirectoryHandle {
 public:
  // The directory at `path`, which must not itself be a symbolic link.
  static Expected<DirectoryHandle> open(const std::string& path, DirectoryWriteSeam seam = {});

  int fd() const { return fd_.get(); }

  // The folder `path` with every missing folder on the way, each 0755.
  Expected<void> makeDirectories(std::string_view path);
  // A new file at `path`, refused when anything exists there already, with
  // exactly `mode`.
  Expected<HandleFile> createFile(std::string_view path, mode_t mode);
  // A new symbolic link at `path` holding `target`.
  Expected<void> createSymlink(std::string_view path, std::string_view target);
  // Removes `path` and everything beneath it; links are removed, never
  // followed. Nothing at `path` (its folder there) is no failure.
  Expected<void> removeTree(std::string_view path);
  // The names in the directory itself, "." and ".." left out.
  Expected<std::vector<std::string>> list() const;

 private:
  DirectoryHandle(platform::UniqueFd fd, DirectoryWriteSeam seam);
  struct Parent {
    platform::UniqueFd fd;
    std::string leaf;
  };
  // The folder that holds the last component of `path`, and that component.
  Expected<Parent> openParent(std::string_view path) const;

  platform::UniqueFd fd_;
  DirectoryWriteSeam seam_;
};

// The entry names of the directory open at `fd`, "." and ".." left out.
Expected<std::vector<std::string>> listDirectory(int fd, std::string_view path);

}  // namespace tw
