#pragma once

#include <sys/types.h>

#include <string>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "tools/stager/directory_handle.hpp"

namespace tw {

// Every folder from the parent of `destination` up to "/" exists as a
// directory and is no symbolic link, each read without following links.
// A path through a link fails, so the destination must be its real path.
Expected<void> checkRealStageParent(const std::string& destination);

// The directory a staging run made for itself, known by its device and inode
// from the moment it was made. Everything is done through a handle on its
// parent, so a parent renamed or swapped afterwards is not followed, and it
// is removed again only while the name still shows that very directory:
// what this run did not make, or what replaced it, is left alone. While the
// run lasts it holds the directory with a shared lock on it, as the
// self-update holds its operation folders, so that a sweep of what ended
// processes left passes it by even after the process that started the run
// has ended.
class StageDestination {
 public:
  static constexpr char createFailed[] = "cannot exclusively create stage destination";
  static constexpr char verifyFailed[] = "cannot verify stage destination";

  // Creates `path` (clean and absolute) with mode 0700, refusing an
  // existing one. On a verification failure the new directory is removed.
  static Expected<StageDestination> create(const std::string& path);

  const std::string& path() const { return path_; }
  const std::string& parentPath() const { return parentPath_; }
  const DirectoryHandle& parent() const { return parent_; }

  // Whether the name still shows the directory this run made.
  bool unchanged() const;
  // Removes the directory and everything in it, without following any link,
  // while the name still shows it; otherwise nothing.
  void removeIfUnchanged();

 private:
  StageDestination(DirectoryHandle parent, std::string path, std::string parentPath, std::string name)
      : parent_(std::move(parent)), path_(std::move(path)), parentPath_(std::move(parentPath)), name_(std::move(name)) {}

  DirectoryHandle parent_;
  platform::UniqueFd held_;  // the directory itself, locked shared
  std::string path_;
  std::string parentPath_;
  std::string name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace tw
