#include "platform/runtime/files/private_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/processes/errno_message.hpp"

namespace tw::platform {

Expected<void> checkPrivateDirectory(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Unexpected{errnoMessage("lstat", path, errno)};
  if (!S_ISDIR(st.st_mode)) return Unexpected{path + ": not a folder"};
  if (st.st_uid != ::geteuid()) return Unexpected{path + ": owned by another user"};
  if ((st.st_mode & 077) != 0) return Unexpected{path + ": open to group or others"};
  return {};
}

namespace {

// Walks down from the root, creating each missing folder with mode 0700;
// existing ones are left as they are (they may well be shared, like /tmp).
Expected<void> makeMissingFolders(const std::string& path) {
  if (path.empty() || path[0] != '/') return Unexpected{std::string("not an absolute path: ") + path};
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Unexpected{errnoMessage("mkdir", prefix, errno)};
    }
    if (end == std::string::npos) break;
  }
  return {};
}

}  // namespace

Expected<void> makePrivateDirectory(const std::string& path) {
  if (auto made = makeMissingFolders(path); !made) return made;
  return checkPrivateDirectory(path);
}

Expected<void> makeDirectories(const std::string& path) {
  if (auto made = makeMissingFolders(path); !made) return made;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Unexpected{errnoMessage("stat", path, errno)};
  if (!S_ISDIR(st.st_mode)) return Unexpected{errnoMessage("mkdir", path, ENOTDIR)};
  return {};
}

}  // namespace tw::platform
