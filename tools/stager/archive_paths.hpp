#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"
#include "tools/stager/archive_name_table.hpp"
#include "tools/stager/stage_deadline.hpp"
#include "tools/stager/zip_archive.hpp"

namespace tw {

enum class ArchiveNodeKind { directory, regular, symlink };

// One distinct path of the payload.
struct ArchiveNode {
  std::string name;  // "/"-separated, no trailing "/"; the first component is the root
  ArchiveNodeKind kind = ArchiveNodeKind::directory;
  // True when an entry names the path; false for a folder that only exists
  // as the parent of other entries.
  bool isExplicit = false;
  std::optional<ZipEntry> file;  // the entry of an explicit path
  std::string target;            // links only: the link text
  std::string resolved;          // links only: the payload path the link finally leads to
};

// The paths of one archive: in the order they were first seen (so every
// folder comes before what it holds), by name, and by case-folded name.
class ArchivePaths {
 public:
  explicit ArchivePaths(uint64_t pathLimit) : pathLimit_(pathLimit) {}

  // Room for about `paths` paths, so that the tables grow once.
  void reserve(size_t paths);

  // Adds `name` as a path of `kind`: explicit with its entry (moved into
  // the table), or an implicit folder without one. Refuses a second name that folds to the same as an
  // existing one ("archive path case collision: %q"), two explicit entries
  // of one name or one name with two kinds ("duplicate or conflicting
  // archive path: %q"), and a path past the limit ("archive contains too
  // many paths").
  Expected<void> add(std::string_view name, ArchiveNodeKind kind, ZipEntry* entry);

  const ArchiveNode* find(std::string_view name) const;
  ArchiveNode& at(size_t index) { return nodes_[index]; }
  const std::vector<ArchiveNode>& nodes() const { return nodes_; }
  std::optional<size_t> indexOf(std::string_view name) const;

 private:
  // A name's case fold: the name itself read with its letters lowered when
  // it is all ASCII, else its full fold, kept for the name's node.
  struct Fold {
    std::string_view bytes;
    bool lowerAsRead = false;
  };
  Fold foldOf(size_t index) const;

  uint64_t pathLimit_;
  std::vector<ArchiveNode> nodes_;
  // Both tables hold indices into `nodes_` and compare through it, so a
  // name is stored once, in its node.
  ArchiveNameTable byName_;
  ArchiveNameTable byFoldedName_;
  std::unordered_map<size_t, std::string> foldsBeyondAscii_;  // by node index; archives rarely have any
};

// Reads the whole central directory of `archive` into its paths, before a
// byte of data is read: every entry's name passes the safe-path rule and
// lies under `root`, its type is a folder, a file or a link, the root is a
// folder, folders carry no data, and the uncompressed sizes sum to at most
// `sizeLimit` bytes. `deadline` is checked before each entry.
Expected<ArchivePaths> scanArchive(const StageDeadline& deadline, const ZipArchive& archive, std::string_view root,
                                   uint64_t sizeLimit, uint64_t pathLimit);

}  // namespace tw
