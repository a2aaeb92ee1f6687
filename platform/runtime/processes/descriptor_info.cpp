#include "platform/runtime/processes/descriptor_info.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>

#include "platform/runtime/processes/proc_info.hpp"

namespace tw::platform {
namespace {

// A link's target, read at `directory`/`name`; errno tells why when absent.
std::optional<std::string> readLinkAt(int directory, const char* name) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(directory, name, target, sizeof(target));
  if (length < 0) return std::nullopt;
  if (static_cast<size_t>(length) >= sizeof(target)) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  return std::string(target, static_cast<size_t>(length));
}

std::optional<long> number(const char* text) {
  long value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || text == end) return std::nullopt;
  return value;
}

struct Directory {
  explicit Directory(const std::string& path) : handle(::opendir(path.c_str())) {}
  ~Directory() {
    if (handle) ::closedir(handle);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* handle;
};

enum class Scan { clear, shared, unknown };

// Whether process `pid` holds capabilities this process lacks. The kernel
// hides such a process's descriptors from us whatever our user (as it hides
// a container's own init from a root shell inside it); it stands to us as
// another user's process does, and is passed over like one. A process of
// our user and no more privilege that hides them is a reason to doubt.
bool morePrivileged(pid_t pid) {
  const auto theirs = processPermittedCapabilities(pid);
  const auto ours = processPermittedCapabilities(::getpid());
  return theirs && ours && (*theirs & ~*ours) != 0;
}

// A refusal to show `pid`'s descriptors: passed over for a more privileged
// process, a reason to doubt otherwise.
Scan refused(pid_t pid) {
  if (errno == ENOENT || errno == ESRCH) return Scan::clear;  // it ended while we looked
  if ((errno == EACCES || errno == EPERM) && morePrivileged(pid)) return Scan::clear;
  return Scan::unknown;
}

// Every descriptor of process `pid` whose target is `target`, compared with
// our `fd` by the kernel; our own `fd` itself is skipped.
Scan scanProcess(pid_t self, int fd, pid_t pid, const std::string& target) {
  Directory descriptors("/proc/" + std::to_string(pid) + "/fd");
  if (!descriptors.handle) return refused(pid);
  const int directory = ::dirfd(descriptors.handle);
  while (const dirent* entry = ::readdir(descriptors.handle)) {
    const auto other = number(entry->d_name);
    if (!other) continue;
    if (pid == self && *other == fd) continue;
    const auto link = readLinkAt(directory, entry->d_name);
    if (!link) {
      if (errno == ENOENT) continue;  // closed while we looked
      return refused(pid);
    }
    if (*link != target) continue;
    const long order = ::syscall(SYS_kcmp, self, pid, KCMP_FILE, fd, static_cast<int>(*other));
    if (order == 0) return Scan::shared;
    if (order < 0 && errno != ESRCH && errno != EBADF) return Scan::unknown;
  }
  return Scan::clear;
}

}  // namespace

std::optional<std::string> descriptorTarget(int fd) {
  if (fd < 0) return std::nullopt;
  return readLinkAt(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str());
}

std::optional<uint64_t> descriptorInfoInode(int fd) {
  if (fd < 0) return std::nullopt;
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("ino:")) continue;
    size_t start = 4;
    while (start < line.size() && (line[start] == '\t' || line[start] == ' ')) ++start;
    uint64_t inode = 0;
    const auto [stop, error] = std::from_chars(line.data() + start, line.data() + line.size(), inode);
    if (error != std::errc() || stop != line.data() + line.size() || start == line.size()) return std::nullopt;
    return inode;
  }
  return std::nullopt;
}

bool openFileIsExclusive(int fd) {
  const auto target = descriptorTarget(fd);
  if (!target) return false;
  const pid_t self = ::getpid();
  const uid_t user = ::geteuid();
  Directory processes("/proc");
  if (!processes.handle) return false;
  while (const dirent* entry = ::readdir(processes.handle)) {
    const auto pid = number(entry->d_name);
    if (!pid || *pid <= 0) continue;
    const auto owner = processEffectiveUid(static_cast<pid_t>(*pid));
    if (!owner || *owner != user) continue;  // gone, or another user's
    switch (scanProcess(self, fd, static_cast<pid_t>(*pid), *target)) {
      case Scan::clear: break;
      case Scan::shared:
      case Scan::unknown: return false;
    }
  }
  return true;
}

}  // namespace tw::platform
