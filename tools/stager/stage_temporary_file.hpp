#pragma once

#include <string>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {

// The download's file beside the destination: ".updater-download-", 32
// random hexadecimal digits and ".zip", made exclusively through the
// parent's handle with mode 0600, never through a link. However the run
// ends, the file is closed and its name removed when this goes.
class StageTemporaryFile {
 public:
  static constexpr char createFailed[] = "cannot create temporary download";

  static Expected<StageTemporaryFile> create(int parentFd, const std::string& parentPath);

  StageTemporaryFile(StageTemporaryFile&& other) noexcept;
  StageTemporaryFile& operator=(StageTemporaryFile&&) = delete;
  ~StageTemporaryFile();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Flushes the bytes to disk, then closes the file (its name stays until
  // this goes): "cannot persist downloaded archive", "cannot close
  // downloaded archive".
  Expected<void> persistAndClose();

 private:
  StageTemporaryFile(int parentFd, platform::UniqueFd fd, std::string name, std::string path)
      : parentFd_(parentFd), fd_(std::move(fd)), name_(std::move(name)), path_(std::move(path)) {}

  int parentFd_;
  platform::UniqueFd fd_;
  std::string name_;
  std::string path_;
};

}  // namespace tw
