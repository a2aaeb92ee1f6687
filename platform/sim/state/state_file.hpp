#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/state/desk_sharing.hpp"

namespace tw::platform::sim {

inline constexpr int64_t kStateSchema = 1;

// What identifies one version of a file: a rename gives a new inode, so a
// cache keyed by this sees every atomic replacement.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path` now (lstat), or an error when it is missing.
Expected<FileStamp> stampOf(const std::string& path);

// Reads one state file. Refuses anything but a regular file of this user with
// mode 0600 (checked on the open descriptor), more than 16 MiB, text that is
// not one JSON object, and an unknown schema. `stamp`, when given, receives
// the stamp of the version read.
Expected<json::Json> readStateFile(const std::string& path, FileStamp* stamp = nullptr);
// The same for a file of a desk, whose owner and mode `sharing` judges.
Expected<json::Json> readStateFile(const std::string& path, const DeskSharing& sharing);

// One state file that a process reads many times over: the document of the
// version read last is handed out again while `lstat` shows that version
// still in place (same stamp) and still a regular file of this user with
// mode 0600, so that a reader parses each version once. Anything else reads
// the file afresh, with the errors of `readStateFile`. The version read last
// is kept open, so that its inode cannot be given to a later replacement
// written within the same timestamp tick. Safe to share between threads.
class CachedStateFile {
 public:
  explicit CachedStateFile(std::string path) : path_(std::move(path)) {}

  // `stamp`, when given, receives the stamp of the version handed out.
  Expected<std::shared_ptr<const json::Json>> read(FileStamp* stamp = nullptr) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  mutable std::mutex mutex_;
  mutable std::optional<FileStamp> stamp_;
  mutable UniqueFd pinned_;
  mutable std::shared_ptr<const json::Json> document_;
};

// `readStateFile` through one `CachedStateFile` per path, shared by every
// reader in this process: a short-lived program such as the helper reads the
// same few files many times over (displays.json once for each facility that
// asks), and parses each version once. Only the files read last are kept (a
// handful, each holding one descriptor), so that a process that goes through
// many Macs, such as a test run, keeps no more open than that.
Expected<std::shared_ptr<const json::Json>> readSharedStateFile(const std::string& path, FileStamp* stamp = nullptr);

// The value when it is an integer of at least 0 (nlohmann keeps integers
// written by this program, which are signed, apart from parsed ones).
std::optional<uint64_t> countOf(const json::Json& value);

// Whether `key` can name an entry of a document keyed by identifier
// (login-items.json, permissions.json): not empty, and none of the members
// every state file has.
bool isDocumentEntryKey(const std::string& key);

// A state document in the one text form every writer uses.
std::string stateFileText(const json::Json& document);

}  // namespace tw::platform::sim
