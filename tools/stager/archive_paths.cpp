#include "tools/stager/archive_paths.hpp"

#include <algorithm>

#include "tools/stager/archive_path.hpp"

namespace tw {

namespace {

// FNV-1a over the bytes, lowered as they are read when asked, then mixed:
// the table picks slots by the low bits, which FNV alone leaves weak.
uint64_t nameHash(std::string_view bytes, bool lowerAsRead) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(lowerAsRead ? lowerArchiveByte(c) : c);
    hash *= 0x100000001b3u;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdu;
  hash ^= hash >> 33;
  return hash;
}

}  // namespace

ArchivePaths::Fold ArchivePaths::foldOf(size_t index) const {
  if (const auto beyond = foldsBeyondAscii_.find(index); beyond != foldsBeyondAscii_.end())
    return Fold{beyond->second, false};
  return Fold{nodes_[index].name, true};
}

Expected<void> ArchivePaths::add(std::string_view name, ArchiveNodeKind kind, ZipEntry* entry) {
  // `name` may view the entry's own name: every use of it comes before the
  // entry is moved. A name seen before folds to its own entry, so only a
  // new name can collide.
  const uint64_t hash = nameHash(name, false);
  const auto sameName = [&](size_t index) { return nodes_[index].name == name; };
  if (const auto existing = byName_.find(hash, sameName)) {
    ArchiveNode& node = nodes_[*existing];
    if (node.kind != kind || (node.isExplicit && entry))
      return Unexpected("duplicate or conflicting archive path: " + quoteArchivePath(name));
    if (entry) {
      node.isExplicit = true;
      node.file = std::move(*entry);
    }
    return {};
  }

  std::string beyondAscii;
  Fold fold{name, true};
  if (!foldsByLowering(name)) {
    beyondAscii = foldArchiveName(name);
    fold = Fold{beyondAscii, false};
  }
  const uint64_t foldedHash = nameHash(fold.bytes, fold.lowerAsRead);
  const auto sameFold = [&](size_t index) {
    const Fold other = foldOf(index);
    if (other.bytes.size() != fold.bytes.size()) return false;
    for (size_t i = 0; i < fold.bytes.size(); ++i) {
      const char mine = fold.lowerAsRead ? lowerArchiveByte(fold.bytes[i]) : fold.bytes[i];
      const char theirs = other.lowerAsRead ? lowerArchiveByte(other.bytes[i]) : other.bytes[i];
      if (mine != theirs) return false;
    }
    return true;
  };
  if (byFoldedName_.find(foldedHash, sameFold))
    return Unexpected("archive path case collision: " + quoteArchivePath(name));
  if (nodes_.size() >= pathLimit_) return Unexpected(std::string("archive contains too many paths"));

  const size_t index = nodes_.size();
  ArchiveNode node;
  node.name = std::string(name);
  node.kind = kind;
  node.isExplicit = entry != nullptr;
  if (entry) node.file = std::move(*entry);
  nodes_.push_back(std::move(node));
  byName_.insert(hash, index);
  byFoldedName_.insert(foldedHash, index);
  if (!beyondAscii.empty()) foldsBeyondAscii_.emplace(index, std::move(beyondAscii));
  return {};
}

void ArchivePaths::reserve(size_t paths) {
  nodes_.reserve(paths);
  byName_.reserve(paths);
  byFoldedName_.reserve(paths);
}

std::optional<size_t> ArchivePaths::indexOf(std::string_view name) const {
  return byName_.find(nameHash(name, false), [&](size_t index) { return nodes_[index].name == name; });
}

const ArchiveNode* ArchivePaths::find(std::string_view name) const {
  const auto index = indexOf(name);
  return index ? &nodes_[*index] : nullptr;
}

namespace {

// How much of `name` lies within the folder `folder`, or one of its
// parents, on a component boundary: the length of the longest "a/b" with
// "a/b/" a prefix of `name` and "a/b" equal to `folder` or one of its parents.
size_t sharedFolderLength(std::string_view name, std::string_view folder) {
  size_t shared = 0;
  for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    if (slash > folder.size() || name.compare(0, slash, folder.substr(0, slash)) != 0) break;
    if (slash < folder.size() && folder[slash] != '/') break;
    shared = slash;
  }
  return shared;
}

}  // namespace

Expected<ArchivePaths> scanArchive(const StageDeadline& deadline, const ZipArchive& archive, std::string_view root,
                                   uint64_t sizeLimit, uint64_t pathLimit) {
  ArchivePaths paths(pathLimit);
  uint64_t total = 0;
  std::string lastFolder;
  const uint64_t count = archive.entryCount();
  // Most paths are entries; implicit folders add a few.
  paths.reserve(size_t(std::min(count + count / 8, pathLimit)));
  for (uint64_t index = 0; index < count; ++index) {
    if (auto live = deadline.check(); !live) return Unexpected(live.error());
    auto entry = archive.entry(index);
    if (!entry) return Unexpected(entry.error());
    std::string_view name = entry->name;
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (auto safe = validArchivePath(name, false); !safe) return Unexpected(safe.error());
    const size_t firstSlash = name.find('/');
    if (name.substr(0, firstSlash) != root)
      return Unexpected("archive entry is outside root directory: " + quoteArchivePath(name));

    ArchiveNodeKind kind;
    switch (entry->kind) {
      case ZipEntryKind::directory: kind = ArchiveNodeKind::directory; break;
      case ZipEntryKind::regular: kind = ArchiveNodeKind::regular; break;
      case ZipEntryKind::symlink: kind = ArchiveNodeKind::symlink; break;
      default: return Unexpected("unsupported archive file type: " + quoteArchivePath(name));
    }
    if (firstSlash == std::string_view::npos && kind != ArchiveNodeKind::directory)
      return Unexpected(std::string("archive root must be a directory"));
    if (kind == ArchiveNodeKind::directory && entry->size != 0)
      return Unexpected("directory contains data: " + quoteArchivePath(name));
    if (entry->size > sizeLimit - total) return Unexpected(std::string("archive exceeds extracted-size limit"));

    // The folders that the previous entry's folder spans are folders of the
    // table already, and adding one again would change nothing: entries of
    // one folder, which archives keep together, add their parents once.
    const size_t known = sharedFolderLength(name, lastFolder);
    for (size_t slash = name.find('/', known == 0 ? 0 : known + 1); slash != std::string_view::npos; slash = name.find('/', slash + 1))
      if (auto added = paths.add(name.substr(0, slash), ArchiveNodeKind::directory, nullptr); !added)
        return Unexpected(added.error());
    const size_t lastSlash = name.rfind('/');
    lastFolder = name.substr(0, lastSlash == std::string_view::npos ? 0 : lastSlash);
    total += entry->size;
    if (auto added = paths.add(name, kind, &*entry); !added) return Unexpected(added.error());
  }
  return paths;
}

}  // namespace tw
