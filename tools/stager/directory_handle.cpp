#include "tools/stager/directory_handle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/runtime/processes/errno_message.hpp"

namespace tw {
namespace {

Unexpected<std::string> failure(std::string_view action, std::string_view path, int error = errno) {
  return Unexpected(platform::errnoMessage(action, path, error));
}

// The components of a relative path; empty ones, "." and ".." never reach
// here (the safe-path rule refused them), but are refused again in case.
Expected<std::vector<std::string_view>> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return Unexpected("path leaves the directory: " + std::string(path));
    parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

Expected<std::vector<std::string>> listDirectory(int fd, std::string_view path) {
  // The listing reads its own descriptor, so that closing it leaves `fd` open.
  const int copy = ::openat(fd, ".", kStageFolderFlags);
  if (copy < 0) return failure("open", path);
  DIR* stream = ::fdopendir(copy);
  if (!stream) {
    const int error = errno;
    ::close(copy);
    return failure("list", path, error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return failure("list", path, error);
  return names;
}

Expected<void> HandleFile::write(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = seam_ ? seam_(path_, fd_.get(), data, size) : ::write(fd_.get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure("write", path_, n < 0 ? errno : EIO);
    data += n;
    size -= size_t(n);
  }
  return {};
}

Expected<void> HandleFile::finish() {
  if (::fsync(fd_.get()) != 0) return failure("fsync", path_);
  if (::close(fd_.release()) != 0) return failure("close", path_);
  return {};
}

DirectoryHandle::DirectoryHandle(platform::UniqueFd fd, DirectoryWriteSeam seam)
    : fd_(std::move(fd)), seam_(std::move(seam)) {}

Expected<DirectoryHandle> DirectoryHandle::open(const std::string& path, DirectoryWriteSeam seam) {
  platform::UniqueFd fd(::open(path.c_str(), kStageFolderFlags));
  if (!fd) return failure("open", path);
  return DirectoryHandle(std::move(fd), std::move(seam));
}

Expected<DirectoryHandle::Parent> DirectoryHandle::openParent(std::string_view path) const {
  auto parts = components(path);
  if (!parts) return Unexpected(parts.error());
  platform::UniqueFd folder(::openat(fd_.get(), ".", kStageFolderFlags));
  if (!folder) return failure("open", ".");
  for (size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::string part((*parts)[i]);
    platform::UniqueFd next(::openat(folder.get(), part.c_str(), kStageFolderFlags));
    if (!next) return failure("open", path);
    folder = std::move(next);
  }
  return Parent{std::move(folder), std::string(parts->back())};
}

Expected<void> DirectoryHandle::makeDirectories(std::string_view path) {
  auto parts = components(path);
  if (!parts) return Unexpected(parts.error());
  platform::UniqueFd folder(::openat(fd_.get(), ".", kStageFolderFlags));
  if (!folder) return failure("open", ".");
  for (const std::string_view view : *parts) {
    const std::string part(view);
    platform::UniqueFd next(::openat(folder.get(), part.c_str(), kStageFolderFlags));
    if (!next && errno == ENOENT) {
      if (::mkdirat(folder.get(), part.c_str(), 0700) != 0) return failure("mkdir", path);
      next.reset(::openat(folder.get(), part.c_str(), kStageFolderFlags));
      if (!next) return failure("open", path);
      if (::fchmod(next.get(), 0755) != 0) return failure("chmod", path);
    }
    if (!next) return failure("open", path);
    folder = std::move(next);
  }
  return {};
}

Expected<HandleFile> DirectoryHandle::createFile(std::string_view path, mode_t mode) {
  auto parent = openParent(path);
  if (!parent) return Unexpected(parent.error());
  platform::UniqueFd file(
      ::openat(parent->fd.get(), parent->leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return failure("create", path);
  if (::fchmod(file.get(), mode) != 0) return failure("chmod", path);
  return HandleFile(std::move(file), std::string(path), seam_);
}

Expected<void> DirectoryHandle::createSymlink(std::string_view path, std::string_view target) {
  auto parent = openParent(path);
  if (!parent) return Unexpected(parent.error());
  if (::symlinkat(std::string(target).c_str(), parent->fd.get(), parent->leaf.c_str()) != 0)
    return failure("symlink", path);
  return {};
}

Expected<std::vector<std::string>> DirectoryHandle::list() const { return listDirectory(fd_.get(), "."); }

Expected<void> DirectoryHandle::removeTree(std::string_view path) {
  auto parent = openParent(path);
  if (!parent) return Unexpected(parent.error());
  struct stat status;
  if (::fstatat(parent->fd.get(), parent->leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Expected<void>() : failure("stat", path);
  if (!S_ISDIR(status.st_mode)) {
    if (::unlinkat(parent->fd.get(), parent->leaf.c_str(), 0) != 0) return failure("remove", path);
    return {};
  }

  // Depth first with an explicit stack: each level holds its folder open
  // and the names still to remove in it, read before any is removed.
  struct Level {
    platform::UniqueFd fd;
    std::string name;
    std::vector<std::string> pending;
  };
  std::vector<Level> stack;
  const auto enter = [&](int container, const std::string& name) -> Expected<void> {
    platform::UniqueFd fd(::openat(container, name.c_str(), kStageFolderFlags));
    if (!fd) return failure("open", path);
    auto names = listDirectory(fd.get(), path);
    if (!names) return Unexpected(names.error());
    stack.push_back({std::move(fd), name, std::move(*names)});
    return {};
  };
  if (auto entered = enter(parent->fd.get(), parent->leaf); !entered) return entered;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.pending.empty()) {
      const std::string name = std::move(top.name);
      stack.pop_back();
      const int container = stack.empty() ? parent->fd.get() : stack.back().fd.get();
      if (::unlinkat(container, name.c_str(), AT_REMOVEDIR) != 0) return failure("remove", path);
      continue;
    }
    const std::string name = std::move(top.pending.back());
    top.pending.pop_back();
    if (::fstatat(top.fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return failure("stat", path);
    if (S_ISDIR(status.st_mode)) {
      const int container = top.fd.get();
      if (auto entered = enter(container, name); !entered) return entered;
    } else if (::unlinkat(top.fd.get(), name.c_str(), 0) != 0) {
      return failure("remove", path);
    }
  }
  return {};
}

}  // namespace tw
