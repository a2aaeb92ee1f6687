#pragma once

// The file checks of the desk store: owned folders, whole files read under
// bounds, and folders created owner-only.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desk/desk_store_error.hpp"

namespace tw {

// The largest file the guarded read takes in.
inline constexpr int64_t maximumDeskFileBytes = 16 * 1024 * 1024;

// What the guarded read expects of a file. Tests stand in another owner, and
// act between a file's status and its reading, without root.
struct DeskFileChecks {
  std::optional<uid_t> fileOwner;  // absent: the effective user of the process
  // Runs right after the guarded read has taken the open file's status.
  std::function<void(const std::filesystem::path& path)> afterStatus;
};

// The device and inode numbers of a checked folder.
struct FolderIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// `folder` made absolute, with "." and ".." and a trailing separator removed
// by the text alone: no link is followed.
std::filesystem::path lexicalFolder(const std::filesystem::path& folder);

// Passes when `path` itself (a final link not followed) is a folder of the
// effective user; its permission bits are not looked at.
DeskResult<FolderIdentity> privateDirectory(const std::filesystem::path& path);

// The whole content of a regular file of the expected owner with one link and
// 1 to 16 MiB of bytes, opened without following a final link; absent when
// nothing is at `path`.
DeskResult<std::optional<std::string>> boundedData(const std::filesystem::path& path, const DeskFileChecks& checks);

// The whole content of a file without those checks; absent when it does not
// exist.
DeskResult<std::optional<std::string>> plainData(const std::filesystem::path& path);

// Creates `folder` and any missing folder above it with mode 0700; folders
// that exist keep their mode.
DeskResult<void> makeDeskFolders(const std::filesystem::path& folder);

}  // namespace tw
