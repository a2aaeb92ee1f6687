#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>

#include "base/expected.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform::sim {

// Whose the files of a desk folder are. A desk that the Macs of one account
// use is that account's private folder (0700, files 0600 of the account). A
// desk that Macs of several accounts of one machine share is a set-group-ID
// folder of a group holding every member account (2770, files 0660 of that
// group): whoever made the accounts makes the folder, and each Mac then
// writes its own part and takes the desk's locks as a member of the group.
// Every check looks at the file itself, so it holds for root as well.
class DeskSharing {
 public:
  // A lock of the desk, held until destroyed.
  using Lock = std::variant<LockFile, UniqueFd>;

  // The private desk of this user.
  DeskSharing() = default;
  // What the folder at `path` is: shared when it is a real folder with mode
  // 2770, else (a private folder, or none yet) private.
  static DeskSharing ofFolder(const std::string& path);

  bool shared() const { return group_.has_value(); }
  mode_t fileMode() const { return group_ ? 0660 : 0600; }

  // A regular file of this user with mode 0600; shared: a regular file with
  // one link, of the desk's group, with mode 0660.
  Expected<void> checkFile(const struct stat& st, const std::string& path) const;
  // Makes the folder when missing and checks it: private 0700 of this user;
  // shared 2770 of the desk's group.
  Expected<void> makeFolder(const std::string& path) const;
  // The lock file at `path`, created with its final mode, checked and locked
  // exclusively.
  Expected<Lock> lock(const std::string& path) const;
  // The file at `path` opened for appending, created with its final mode and
  // checked.
  Expected<UniqueFd> openForAppend(const std::string& path) const;

 private:
  explicit DeskSharing(gid_t group) : group_(group) {}

  // Opens, creating it with the file mode when missing, and checks.
  Expected<UniqueFd> openShared(const std::string& path, int access) const;

  std::optional<gid_t> group_;
};

}  // namespace tw::platform::sim
