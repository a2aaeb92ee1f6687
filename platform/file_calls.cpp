#include "platform/file_calls.hpp"

#include <unistd.h>

namespace tw::platform {

bool fullFileSync(int fd, int directoryFd) { return ::fsync(fd) == 0 && ::fsync(directoryFd) == 0; }

}  // namespace tw::platform
