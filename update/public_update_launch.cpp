#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "update/personal_update_stage.hpp"
#include "update/public_update_installation.hpp"

namespace tw {

using Installer = PublicUpdateInstallation::Installer;

Installer::Installer(Installer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), status_(other.status_) {}

Installer& Installer::operator=(Installer&& other) noexcept {
  if (this == &other) return *this;
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = std::exchange(other.pid_, -1);
  pidfd_ = std::exchange(other.pidfd_, -1);
  status_ = other.status_;
  return *this;
}

// Closing the descriptor leaves the installer running: it must outlive us.
Installer::~Installer() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<int> Installer::exitStatus(int waitMs) {
  if (status_ || pidfd_ < 0) return status_;
  pollfd ready{pidfd_, POLLIN, 0};
  if (::poll(&ready, 1, waitMs) != 1) return std::nullopt;
  siginfo_t info{};
  // Through the descriptor, so that a recycled pid is never reaped.
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED) != 0) return std::nullopt;
  status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return status_;
}

PublicUpdateResult<Installer> PublicUpdateInstallation::launch(const Prepared& prepared) {
  const auto now = ExecutableIdentity::read(prepared.executable);
  if (!now) return Unexpected{now.error()};
  // Touched after it was verified: it is no longer the program we checked.
  if (auto same = PublicUpdateVerification::require(*now == prepared.identity); !same) {
    return Unexpected{same.error()};
  }
  const std::vector<std::string> arguments = {"--install-public-update",
                                              prepared.operation.string(),
                                              std::to_string(prepared.expected),
                                              std::to_string(prepared.release.build),
                                              prepared.release.version,
                                              prepared.release.minimumSystemVersion};
  platform::ChildStreams streams;
  streams.newSession = true;
  const auto pid = platform::spawnProgram(prepared.executable.string(), arguments,
                                          PersonalUpdateStage::environmentEntries(), streams);
  if (!pid) return Unexpected{PublicUpdateFailure(pid.error())};
  const int pidfd = platform::pidfdOpen(*pid);
  if (pidfd < 0) return lastSystemFailure(errno);
  return Installer(*pid, pidfd);
}

}  // namespace tw
