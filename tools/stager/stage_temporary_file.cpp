#include "tools/stager/stage_temporary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/runtime/crypto/random.hpp"

namespace tw {

Expected<StageTemporaryFile> StageTemporaryFile::create(int parentFd, const std::string& parentPath) {
  const auto random = platform::crypto::randomHex(16);
  if (!random) return Unexpected(std::string(createFailed));
  std::string name = ".updater-download-" + *random + ".zip";
  platform::UniqueFd fd(
      ::openat(parentFd, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600));
  if (!fd) return Unexpected(std::string(createFailed));
  std::string path = (parentPath == "/" ? "" : parentPath) + "/" + name;
  return StageTemporaryFile(parentFd, std::move(fd), std::move(name), std::move(path));
}

StageTemporaryFile::StageTemporaryFile(StageTemporaryFile&& other) noexcept
    : parentFd_(other.parentFd_),
      fd_(std::move(other.fd_)),
      name_(std::exchange(other.name_, {})),
      path_(std::move(other.path_)) {}

StageTemporaryFile::~StageTemporaryFile() {
  fd_.reset();
  if (!name_.empty()) ::unlinkat(parentFd_, name_.c_str(), 0);
}

Expected<void> StageTemporaryFile::persistAndClose() {
  if (::fsync(fd_.get()) != 0) return Unexpected(std::string("cannot persist downloaded archive"));
  if (::close(fd_.release()) != 0) return Unexpected(std::string("cannot close downloaded archive"));
  return {};
}

}  // namespace tw
