#include "tools/stager/archive_extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "platform/runtime/processes/errno_message.hpp"
#include "tools/stager/archive_entry_copy.hpp"
#include "tools/stager/archive_links.hpp"
#include "tools/stager/archive_path.hpp"
#include "tools/stager/archive_paths.hpp"
#include "tools/stager/zip_archive.hpp"

namespace tw {
namespace {

constexpr uint64_t kMaximumLinkText = 4096;

// Steps 5 to 7 of the whole-archive check: every link's text is read, must
// stay inside the payload, resolves to an existing path, and no folder can
// reach itself through one.
Expected<void> checkLinks(const StageDeadline& deadline, const ZipArchive& archive, ArchivePaths& paths,
                          const std::string& root) {
  for (size_t i = 0; i < paths.nodes().size(); ++i) {
    ArchiveNode& node = paths.at(i);
    if (node.kind != ArchiveNodeKind::symlink) continue;
    if (node.file->size > kMaximumLinkText)
      return Unexpected("symlink target is too long: " + quoteArchivePath(node.name));
    std::string target;
    const ArchiveSink keep = [&](const char* data, size_t size) -> Expected<void> {
      target.append(data, size);
      return {};
    };
    if (auto read = copyZIPEntryContext(deadline, keep, archive, *node.file); !read) return read;
    if (auto safe = validArchivePath(target, true); !safe)
      return Unexpected("invalid symlink " + quoteArchivePath(node.name) + ": " + safe.error());
    const std::string landing = cleanArchivePath(std::string(archiveFolder(node.name)) + "/" + target);
    if (landing != root && !landing.starts_with(root + "/"))
      return Unexpected("symlink escapes payload: " + quoteArchivePath(node.name));
    node.target = std::move(target);
  }
  for (size_t i = 0; i < paths.nodes().size(); ++i) {
    ArchiveNode& node = paths.at(i);
    if (node.kind != ArchiveNodeKind::symlink) continue;
    std::unordered_set<std::string> visiting{node.name};
    auto resolved = resolveArchiveLink(paths, std::string(archiveFolder(node.name)) + "/" + node.target, visiting);
    if (!resolved) return Unexpected("invalid symlink " + quoteArchivePath(node.name) + ": " + resolved.error());
    node.resolved = std::move(*resolved);
  }
  return checkArchiveCycles(paths, root);
}

// Step 8: the destination is made when missing, else must be an empty real
// folder. It is opened once, without following a link, and only that
// descriptor is used from here on.
Expected<DirectoryHandle> openDestination(const std::string& destination, DirectoryWriteSeam seam) {
  const auto notReal = [] { return Unexpected(std::string("extraction destination must be a real directory")); };
  bool created = false;
  auto handle = DirectoryHandle::open(destination, seam);
  if (!handle) {
    struct stat status;
    if (::lstat(destination.c_str(), &status) == 0)
      return S_ISDIR(status.st_mode) ? Unexpected(handle.error()) : notReal();
    if (errno != ENOENT) return Unexpected(platform::errnoMessage("stat", destination, errno));
    if (::mkdir(destination.c_str(), 0700) != 0) return Unexpected(platform::errnoMessage("mkdir", destination, errno));
    created = true;
    handle = DirectoryHandle::open(destination, std::move(seam));
    if (!handle) return notReal();
  }
  struct stat status;
  if (::fstat(handle->fd(), &status) != 0) return Unexpected(platform::errnoMessage("stat", destination, errno));
  if (!S_ISDIR(status.st_mode)) return notReal();
  if (created && ::fchmod(handle->fd(), 0700) != 0)
    return Unexpected(platform::errnoMessage("chmod", destination, errno));
  auto names = handle->list();
  if (!names) return Unexpected(names.error());
  if (!names->empty()) return Unexpected(std::string("extraction destination must be empty"));
  return handle;
}

// Steps 10 to 12: all folders, then all files, then all links, so no link
// exists while a file is written through the tree.
Expected<void> writePayload(const StageDeadline& deadline, const ZipArchive& archive, const ArchivePaths& paths,
                            DirectoryHandle& handle) {
  for (const ArchiveNode& node : paths.nodes()) {
    if (node.kind != ArchiveNodeKind::directory) continue;
    if (auto live = deadline.check(); !live) return live;
    if (auto made = handle.makeDirectories(node.name); !made) return made;
  }
  for (const ArchiveNode& node : paths.nodes()) {
    if (node.kind != ArchiveNodeKind::regular) continue;
    const mode_t mode = (node.file->mode & 0111) != 0 ? 0755 : 0644;
    auto file = handle.createFile(node.name, mode);
    if (!file) return Unexpected(file.error());
    const ArchiveSink into = [&](const char* data, size_t size) { return file->write(data, size); };
    if (auto copied = copyZIPEntryContext(deadline, into, archive, *node.file); !copied) return copied;
    if (auto done = file->finish(); !done) return done;
  }
  for (const ArchiveNode& node : paths.nodes()) {
    if (node.kind != ArchiveNodeKind::symlink) continue;
    if (auto live = deadline.check(); !live) return live;
    if (auto made = handle.createSymlink(node.name, node.target); !made) return made;
  }
  return {};
}

// The arguments, which no archive could meet otherwise.
Expected<void> checkExtractionArguments(const std::string& root, int64_t sizeLimit) {
  if (root.find('/') != std::string::npos || !validArchivePath(root, false))
    return Unexpected(std::string("invalid archive root directory"));
  if (sizeLimit < 1 || sizeLimit == std::numeric_limits<int64_t>::max())
    return Unexpected(std::string("invalid extracted-size limit"));
  return {};
}

}  // namespace

Expected<ArchivePaths> checkZIPRootPolicyContext(const StageDeadline& deadline, const ZipArchive& archive,
                                                 const std::string& root, int64_t sizeLimit, int64_t pathLimit) {
  if (auto valid = checkExtractionArguments(root, sizeLimit); !valid) return Unexpected(valid.error());
  const uint64_t entryLimit = pathLimit > 0 ? uint64_t(pathLimit) : 0;
  const uint64_t entries = archive.entryCount();
  if (entries == 0 || entries > entryLimit)
    return Unexpected(std::string("archive is empty or contains too many entries"));

  auto paths = scanArchive(deadline, archive, root, uint64_t(sizeLimit), entryLimit);
  if (!paths) return Unexpected(paths.error());
  if (auto links = checkLinks(deadline, archive, *paths, root); !links) return Unexpected(links.error());
  return paths;
}

Expected<void> extractZIPRootPolicyContext(const StageDeadline& deadline, const std::string& archivePath,
                                           const std::string& destination, const std::string& root,
                                           int64_t sizeLimit, int64_t pathLimit, DirectoryWriteSeam seam) {
  if (auto valid = checkExtractionArguments(root, sizeLimit); !valid) return valid;
  auto archive = ZipArchive::open(archivePath);
  if (!archive) return Unexpected(archive.error());
  auto paths = checkZIPRootPolicyContext(deadline, *archive, root, sizeLimit, pathLimit);
  if (!paths) return Unexpected(paths.error());

  auto handle = openDestination(destination, std::move(seam));
  if (!handle) return Unexpected(handle.error());
  if (auto written = writePayload(deadline, *archive, *paths, *handle); !written) {
    (void)handle->removeTree(root);
    return written;
  }
  return {};
}

}  // namespace tw
