#include "platform/runtime/processes/unnamed_pipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/runtime/processes/descriptor_info.hpp"

namespace tw::platform {

bool isUnnamedPipeOfUser(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  if (!S_ISFIFO(status.st_mode) || status.st_uid != ::geteuid()) return false;
  const auto inode = static_cast<uint64_t>(status.st_ino);
  if (descriptorTarget(fd) != "pipe:[" + std::to_string(inode) + "]") return false;
  return descriptorInfoInode(fd) == inode;
}

bool isPrivatePipeEnd(int fd, bool writing, bool exclusive) {
  if (!isUnnamedPipeOfUser(fd)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != (writing ? O_WRONLY : O_RDONLY)) return false;
  return !exclusive || openFileIsExclusive(fd);
}

}  // namespace tw::platform
