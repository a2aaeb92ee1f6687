#include "tools/stager/payload_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "tools/stager/directory_handle.hpp"

namespace tw {
namespace {

void flushDirectory(int container, const char* name) {
  platform::UniqueFd fd(::openat(container, name, kStageFolderFlags));
  if (fd) (void)::fsync(fd.get());
}

}  // namespace

void syncDir(const std::string& folder) { flushDirectory(AT_FDCWD, folder.c_str()); }

Expected<void> syncPayload(const std::string& folder) {
  platform::UniqueFd top(::open(folder.c_str(), kStageFolderFlags));
  if (!top) return Unexpected(platform::errnoMessage("open", folder, errno));

  // Depth first in lexical order, with an explicit stack of open folders
  // and the names still to visit in each (reversed, so the next is last).
  struct Level {
    platform::UniqueFd fd;
    std::string path;  // relative to `folder`, "." for itself
    std::vector<std::string> pending;
  };
  std::vector<std::string> folders{"."};
  std::vector<Level> stack;
  const auto enter = [&](platform::UniqueFd fd, std::string path) -> Expected<void> {
    auto names = listDirectory(fd.get(), folder + "/" + path);
    if (!names) return Unexpected(names.error());
    std::sort(names->begin(), names->end(), std::greater<>());
    stack.push_back({std::move(fd), std::move(path), std::move(*names)});
    return {};
  };
  if (auto entered = enter(std::move(top), "."); !entered) return entered;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.pending.empty()) {
      stack.pop_back();
      continue;
    }
    const std::string name = std::move(level.pending.back());
    level.pending.pop_back();
    const std::string path = level.path == "." ? name : level.path + "/" + name;
    struct stat status;
    if (::fstatat(level.fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return Unexpected(platform::errnoMessage("stat", folder + "/" + path, errno));
    if (S_ISDIR(status.st_mode)) {
      platform::UniqueFd inner(::openat(level.fd.get(), name.c_str(), kStageFolderFlags));
      if (!inner) return Unexpected(platform::errnoMessage("open", folder + "/" + path, errno));
      folders.push_back(path);
      if (auto entered = enter(std::move(inner), path); !entered) return entered;
      continue;
    }
    if (!S_ISREG(status.st_mode)) continue;
    platform::UniqueFd file(::openat(level.fd.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return Unexpected(platform::errnoMessage("open", folder + "/" + path, errno));
    if (::fsync(file.get()) != 0) return Unexpected(platform::errnoMessage("fsync", folder + "/" + path, errno));
    if (::close(file.release()) != 0)
      return Unexpected(platform::errnoMessage("close", folder + "/" + path, errno));
  }

  platform::UniqueFd base(::open(folder.c_str(), kStageFolderFlags));
  if (!base) return {};
  for (auto path = folders.rbegin(); path != folders.rend(); ++path) flushDirectory(base.get(), path->c_str());
  return {};
}

}  // namespace tw
