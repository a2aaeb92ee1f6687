#pragma once

#include <string>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform {

enum class LockMode { exclusive, shared };
enum class LockWait { block, tryOnce };
// Whether the lock file must also be empty: a store whose lock file only ever
// carries the lock refuses one that something wrote into.
enum class LockContent { any, empty };

struct LockError {
  enum class Kind {
    io,       // the file could not be opened or examined
    invalid,  // not a regular file of this user with mode 0600 and one link
    busy,     // tryOnce: another holder has it
    lock,     // flock failed for another reason
    missing,  // openExisting: there is no file at the path
  };
  Kind kind;
  std::string message;
};

// What a probe of an existing lock file found: whether another open file
// holds it exclusively and, when one does, the file opened read-only so that
// the caller can read what the holder wrote.
struct LockProbe {
  bool held = false;
  UniqueFd fd;  // open only while `held`
};

// An advisory lock held through flock on a lock file; released when the value
// is destroyed. The file is opened without following a symbolic link (created
// 0600 when missing) and is trusted only when fstat shows a regular file owned
// by the effective user, with no permission bit for group or others and exactly
// one link. The checks look at the file itself, not at an EACCES, so they hold
// for root as well.
class LockFile {
 public:
  static Expected<LockFile, LockError> acquire(const std::string& path, LockMode mode, LockWait wait = LockWait::block);

  // The two steps of acquire apart, for a holder that opens and checks the
  // file once and then tries the lock again and again: the file, opened and
  // checked but not locked yet...
  static Expected<LockFile, LockError> open(const std::string& path, LockContent content = LockContent::any);
  // The same for a holder that only ever takes the shared lock and must not
  // leave a file behind: opens an existing file read-only and never creates
  // one. Kind::missing when there is no file.
  static Expected<LockFile, LockError> openExisting(const std::string& path, LockContent content = LockContent::any);
  // ...and one attempt to lock it. Kind::busy while another holder has it.
  Expected<void, LockError> lock(LockMode mode, LockWait wait);

  // Asks, without waiting, creating or disturbing the holder, whether the lock
  // file at `path` is held exclusively: it opens an existing file read-only,
  // checks it as `acquire` does and tries a shared lock, which it gives back at
  // once when granted. A missing file fails with `io`.
  static Expected<LockProbe, LockError> probe(const std::string& path);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  LockFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  UniqueFd fd_;  // closing the descriptor releases the lock
};

}  // namespace tw::platform
