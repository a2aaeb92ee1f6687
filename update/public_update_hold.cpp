#include "update/public_update_hold.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace tw {
namespace {

// One attempt at the lock, repeated only when a signal interrupts it.
bool lockOnce(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

std::optional<PublicUpdateHold> PublicUpdateHold::take(const std::filesystem::path& folder) {
  auto fd = std::make_shared<platform::UniqueFd>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!*fd || !lockOnce(fd->get(), LOCK_SH)) return std::nullopt;
  return PublicUpdateHold(std::move(fd));
}

bool PublicUpdateHold::unheld(int folder) { return lockOnce(folder, LOCK_EX); }

}  // namespace tw
