#include "platform/sim/security/bundle_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <thread>

#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/digest_stream.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/security/code_signature_file.hpp"

namespace tw::platform::sim {

namespace {

constexpr int kListingDepthLimit = 64;
// Files are hashed on up to this many threads at once: a release-sized
// bundle is a few large executables, and every check of it hashes them all.
constexpr unsigned kListingHashThreads = 8;
constexpr size_t kListingReadPiece = size_t(1) << 20;

struct ListedBundleFile {
  std::string full;
  off_t size = 0;
};

template <typename Entry>
Expected<void> listFolder(const std::string& root, const std::string& relative, int depth, std::vector<Entry>& entries,
                    std::vector<std::pair<size_t, ListedBundleFile>>& files) {
  if (depth > kListingDepthLimit) return Unexpected{std::string("folders nested too deeply in ") + root};
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Unexpected{errnoMessage("opendir", folder, errno)};
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    const std::string child = relative.empty() ? name : relative + "/" + name;
    if (child == kSignatureFile) continue;
    const std::string full = root + "/" + child;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return Unexpected{errnoMessage("lstat", full, errno)};
    Entry entry{child, 'f', static_cast<mode_t>(st.st_mode & 07777), {}};
    if (S_ISDIR(st.st_mode)) {
      entry.type = 'd';
      entries.push_back(entry);
      if (auto nested = listFolder(root, child, depth + 1, entries, files); !nested) return nested;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t length = ::readlink(full.c_str(), target, sizeof(target));
      if (length < 0 || static_cast<size_t>(length) >= sizeof(target)) {
        return Unexpected{errnoMessage("readlink", full, errno)};
      }
      entry.type = 'l';
      entry.contentDigest = crypto::sha256Hex(std::string_view(target, static_cast<size_t>(length)));
    } else if (S_ISREG(st.st_mode)) {
      files.push_back({entries.size(), {full, st.st_size}});
    } else {
      return Unexpected{full + " is neither a file, a folder nor a link"};
    }
    entries.push_back(std::move(entry));
  }
  return {};
}

// The SHA-256 of the file's bytes, read piece by piece into `buffer`.
Expected<std::string> listedFileDigest(const std::string& path, std::vector<uint8_t>& buffer) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Unexpected{errnoMessage("open", path, errno)};
  auto digest = crypto::DigestStream::sha256();
  if (!digest) return Unexpected{digest.error().message};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected{errnoMessage("read", path, errno)};
    if (n == 0) break;
    if (auto fed = digest->update({buffer.data(), static_cast<size_t>(n)}); !fed) {
      return Unexpected{fed.error().message};
    }
  }
  auto finished = digest->finish();
  if (!finished) return Unexpected{finished.error().message};
  return Hexadecimal::encode(*finished);
}

// Hashes every file into its entry's content digest, the largest first, on
// a few threads; the first failure in path order, if any.
template <typename Entry>
Expected<void> hashListedFiles(std::vector<std::pair<size_t, ListedBundleFile>>& files, std::vector<Entry>& entries) {
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return files[a].second.size > files[b].second.size; });
  std::vector<std::string> errors(files.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    std::vector<uint8_t> buffer(kListingReadPiece);
    for (size_t at = next++; at < order.size(); at = next++) {
      const auto& [index, file] = files[order[at]];
      auto digest = listedFileDigest(file.full, buffer);
      if (digest) {
        entries[index].contentDigest = std::move(*digest);
      } else {
        errors[order[at]] = digest.error();
      }
    }
  };
  const size_t threads =
      std::min<size_t>(files.size(), std::clamp(std::thread::hardware_concurrency(), 1u, kListingHashThreads));
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  work();
  for (auto& helper : helpers) helper.join();
  for (const auto& error : errors) {
    if (!error.empty()) return Unexpected{error};
  }
  return {};
}

}  // namespace

Expected<BundleListing> BundleListing::read(const std::string& bundle) {
  std::vector<Entry> entries;
  std::vector<std::pair<size_t, ListedBundleFile>> files;
  if (auto walked = listFolder(bundle, {}, 0, entries, files); !walked) return Unexpected{walked.error()};
  if (auto hashed = hashListedFiles(files, entries); !hashed) return Unexpected{hashed.error()};
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return BundleListing(std::move(entries));
}

std::string BundleListing::digest(std::string_view nested) const {
  const std::string prefix = nested.empty() ? std::string() : std::string(nested) + "/";
  const std::string signature = prefix + std::string(kSignatureFile);
  const auto first = std::lower_bound(entries_.begin(), entries_.end(), prefix,
                                      [](const Entry& entry, const std::string& key) { return entry.path < key; });
  // A path holds no NUL and the fields after it have fixed forms, so no two
  // trees give one manifest.
  std::string manifest;
  for (auto it = first; it != entries_.end() && it->path.starts_with(prefix); ++it) {
    const Entry& entry = *it;
    if (entry.path == signature || entry.path.starts_with(signature + "/")) continue;
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(entry.mode));
    manifest.append(entry.path, prefix.size());
    manifest += '\0';
    manifest += entry.type;
    manifest += '\0';
    manifest += mode;
    manifest += '\0';
    manifest += entry.contentDigest;
    manifest += '\n';
  }
  return crypto::sha256Hex(manifest);
}

}  // namespace tw::platform::sim
