#include "platform/runtime/files/file_calls.hpp"

#include <stdio.h>
#include <unistd.h>

namespace tw::platform {

bool fullFileSync(int fd, int directoryFd) { return ::fsync(fd) == 0 && ::fsync(directoryFd) == 0; }

bool renameSwap(int fromDirectory, const char* from, int toDirectory, const char* to) {
  return ::renameat2(fromDirectory, from, toDirectory, to, RENAME_EXCHANGE) == 0;
}

}  // namespace tw::platform
