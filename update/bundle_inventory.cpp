#include "update/bundle_inventory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include "base/ascii.hpp"
#include "base/hexadecimal.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Role = PublicUpdateVerification::Role;
using platform::UniqueFd;

constexpr std::string_view kLoginItems = "Contents/Library/LoginItems/";

Unexpected<PublicUpdateFailure> mismatch() { return publicUpdateFailure(PublicUpdateError::verification); }

PublicUpdateResult<void> require(bool condition) {
  if (!condition) return mismatch();
  return {};
}

bool isNestedBundleName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  const auto& known = BundleInventory::nestedExtensions;
  return std::any_of(known.begin(), known.end(),
                     [&](std::string_view bundleExtension) { return equalsIgnoringAsciiCase(extension, bundleExtension); });
}

// The names of the folder open as `folder`, sorted, without "." and "..".
PublicUpdateResult<std::vector<std::string>> namesIn(int folder) {
  const int copy = ::dup(folder);
  if (copy < 0) return lastSystemFailure(errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
  if (!dir) {
    const int error = errno;
    ::close(copy);
    return lastSystemFailure(error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return lastSystemFailure(errno);
  std::sort(names.begin(), names.end());
  return names;
}

PublicUpdateResult<UniqueFd> openFolder(int parent, const char* name) {
  UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return lastSystemFailure(errno);
  return folder;
}

PublicUpdateResult<std::string> linkText(int parent, const char* name) {
  std::string text(PATH_MAX + 1, '\0');
  const ssize_t length = ::readlinkat(parent, name, text.data(), text.size());
  if (length < 0) return lastSystemFailure(errno);
  text.resize(static_cast<size_t>(length));
  return text;
}

// The file's first four bytes, or fewer when it is shorter. The descriptor
// must be the file that was looked at; one swapped in since fails.
PublicUpdateResult<std::string> firstBytes(int parent, const char* name, const struct stat& seen) {
  UniqueFd file(::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return lastSystemFailure(errno);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    return mismatch();
  }
  std::string bytes(4, '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(file.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastSystemFailure(errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// What the walk holds every item to, and what it has counted so far.
struct Walk {
  std::set<std::string> executables;
  std::set<std::string> nestedBundles;
  std::map<std::string, std::string> links;  // path -> exact text
  const PublicUpdateVerification::ListingObserver& listing;
  size_t items = 0;
  uint64_t bytes = 0;
};

PublicUpdateResult<void> checkFile(int parent, const std::string& name, const std::string& relative,
                                   const struct stat& st, Walk& walk) {
  walk.bytes += static_cast<uint64_t>(st.st_size);
  if (walk.bytes > BundleInventory::maximumBytes || st.st_nlink != 1) return mismatch();
  const auto bytes = firstBytes(parent, name.c_str(), st);
  if (!bytes) return Unexpected{bytes.error()};
  const bool image = BundleInventory::isExecutableImage(*bytes);
  const bool executeBit = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  if (walk.executables.contains(relative)) return require(image && executeBit);
  return require(!image && !executeBit);
}

PublicUpdateResult<void> walkFolder(int folder, const fs::path& absolute, const std::string& prefix, Walk& walk) {
  if (walk.listing) walk.listing(absolute);
  const auto names = namesIn(folder);
  if (!names) return Unexpected{names.error()};
  for (const auto& name : *names) {
    if (++walk.items > BundleInventory::maximumItems) return mismatch();
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return mismatch();
    if (S_ISLNK(st.st_mode)) {
      const auto text = linkText(folder, name.c_str());
      if (!text) return Unexpected{text.error()};
      const auto allowed = walk.links.find(relative);
      if (allowed == walk.links.end() || allowed->second != *text) return mismatch();
    } else if (S_ISDIR(st.st_mode)) {
      if (isNestedBundleName(name) && !walk.nestedBundles.contains(relative)) return mismatch();
      auto child = openFolder(folder, name.c_str());
      if (!child) return Unexpected{child.error()};
      if (auto walked = walkFolder(child->get(), absolute / name, relative, walk); !walked) return walked;
    } else if (S_ISREG(st.st_mode)) {
      if (auto checked = checkFile(folder, name, relative, st, walk); !checked) return checked;
    } else {
      return mismatch();
    }
  }
  return {};
}

// The names of the bundle's folder `relative` must be exactly `expected`.
PublicUpdateResult<void> checkEntries(int bundle, const fs::path& path, const std::string& relative,
                                      std::vector<std::string> expected,
                                      const PublicUpdateVerification::ListingObserver& listing) {
  UniqueFd folder(::openat(bundle, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return lastSystemFailure(errno);
  if (listing) listing(path / relative);
  const auto names = namesIn(folder.get());
  if (!names) return Unexpected{names.error()};
  std::sort(expected.begin(), expected.end());
  return require(*names == expected);
}

// Step 1: the path as given, in standard form, is the path itself.
bool reachedThroughNoLink(const fs::path& bundle) {
  std::error_code error;
  fs::path clean = fs::absolute(bundle, error).lexically_normal();
  if (error) return false;
  if (!clean.has_filename() && clean.has_parent_path()) clean = clean.parent_path();
  const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(clean.c_str(), nullptr), ::free);
  return resolved && clean == fs::path(resolved.get());
}

}  // namespace

bool BundleInventory::holdsUpdater(const std::vector<Role>& selected) {
  return std::any_of(selected.begin(), selected.end(), [](const Role& role) { return role.id.ends_with(".updater"); });
}

std::vector<std::string> BundleInventory::helpersEntries(const std::vector<Role>& selected) {
  std::vector<std::string> entries = {"Tarnwick Helper.app", "Tarnwick Helper", "QuorvaneHelper"};
  if (holdsUpdater(selected)) {
    entries.emplace_back("Tarnwick Updater.app");
    entries.emplace_back("Tarnwick Updater");
  }
  return entries;
}

std::vector<std::string> BundleInventory::loginItemsEntries(const std::vector<Role>& selected) {
  std::vector<std::string> entries;
  for (const auto& role : selected) {
    if (role.path.starts_with(kLoginItems)) entries.push_back(role.path.substr(kLoginItems.size()));
  }
  return entries;
}

bool BundleInventory::isExecutableImage(std::string_view firstBytes) {
  if (firstBytes.size() < 4) return false;
  const std::string hex = Hexadecimal::encode(firstBytes.substr(0, 4));
  return std::find(executableSignatures.begin(), executableSignatures.end(), hex) != executableSignatures.end();
}

PublicUpdateResult<void> PublicUpdateVerification::inventory(const fs::path& bundle, const std::vector<Role>& selected,
                                                             const ListingObserver& listing) {
  if (!reachedThroughNoLink(bundle)) return mismatch();

  Walk walk{{}, {}, {}, listing};
  for (const auto& role : selected) {
    walk.executables.insert((role.path.empty() ? "" : role.path + "/") + "Contents/MacOS/" + role.executable);
    if (!role.path.empty()) walk.nestedBundles.insert(role.path);
  }
  const bool updater = BundleInventory::holdsUpdater(selected);
  for (const auto& link : BundleInventory::links) {
    if (updater || !link.withUpdater) walk.links.emplace(link.path, link.text);
  }

  UniqueFd root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return lastSystemFailure(errno);
  if (auto helpers = checkEntries(root.get(), bundle, "Contents/Helpers", BundleInventory::helpersEntries(selected),
                                  listing);
      !helpers) {
    return helpers;
  }
  if (auto loginItems = checkEntries(root.get(), bundle, "Contents/Library/LoginItems",
                                     BundleInventory::loginItemsEntries(selected), listing);
      !loginItems) {
    return loginItems;
  }
  if (auto walked = walkFolder(root.get(), bundle, "", walk); !walked) return walked;

  for (const auto& [path, text] : walk.links) {
    const auto found = linkText(root.get(), path.c_str());
    if (!found) return Unexpected{found.error()};
    if (*found != text) return mismatch();
  }
  return {};
}

}  // namespace tw
