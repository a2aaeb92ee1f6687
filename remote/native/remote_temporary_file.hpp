#pragma once

#include <unistd.h>

#include <string>

namespace tw {

// The path of a temporary file that a durable write creates beside its
// target: unlinked when the guard goes, unless the file was moved into place.
class RemoteTemporaryFile {
 public:
  explicit RemoteTemporaryFile(std::string path) : path_(std::move(path)) {}
  ~RemoteTemporaryFile() {
    if (!renamed_) ::unlink(path_.c_str());
  }
  RemoteTemporaryFile(const RemoteTemporaryFile&) = delete;
  RemoteTemporaryFile& operator=(const RemoteTemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  // The file now stands under its final name; nothing is left to remove.
  void renamed() { renamed_ = true; }

 private:
  std::string path_;
  bool renamed_ = false;
};

}  // namespace tw
