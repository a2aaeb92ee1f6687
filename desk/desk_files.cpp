#include "desk/desk_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
namespace {

constexpr const char* kFolderChanged = "저장 대상 폴더가 변경되었습니다.";
constexpr const char* kUnreadable = "저장 대상을 읽지 못했습니다.";
constexpr const char* kInvalid = "저장 대상이 유효하지 않습니다.";
constexpr const char* kGrown = "저장 대상이 변경되었습니다.";

// One read, repeated while a signal interrupts it.
ssize_t readRetrying(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

std::filesystem::path lexicalFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::path normal = std::filesystem::absolute(folder, ignored).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

DeskResult<FolderIdentity> privateDirectory(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Unexpected{QuorvaneError(kFolderChanged)};
  }
  return FolderIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

DeskResult<std::optional<std::string>> boundedData(const std::filesystem::path& path, const DeskFileChecks& checks) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Unexpected{QuorvaneError(kUnreadable)};
  }
  struct stat st {};
  const bool valid = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                     st.st_uid == checks.fileOwner.value_or(::geteuid()) && st.st_nlink == 1 && st.st_size >= 1 &&
                     st.st_size <= maximumDeskFileBytes;
  if (!valid) return Unexpected{QuorvaneError(kInvalid)};
  if (checks.afterStatus) checks.afterStatus(path);

  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  for (size_t filled = 0; filled < bytes.size();) {
    const ssize_t got = readRetrying(fd.get(), bytes.data() + filled, bytes.size() - filled);
    // A failed read, or an end before the size the status gave: the file shrank.
    if (got <= 0) return Unexpected{QuorvaneError(kUnreadable)};
    filled += static_cast<size_t>(got);
  }
  char extra = 0;
  if (readRetrying(fd.get(), &extra, 1) != 0) return Unexpected{QuorvaneError(kGrown)};
  return std::optional<std::string>(std::move(bytes));
}

DeskResult<std::optional<std::string>> plainData(const std::filesystem::path& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Unexpected{DeskStoreError::file("open", path.string(), errno)};
  }
  auto bytes = platform::readDescriptorContents(fd.get(), path.string());
  if (!bytes) return Unexpected{DeskStoreError(DeskStoreError::Kind::file, bytes.error())};
  return std::optional<std::string>(std::move(*bytes));
}

DeskResult<void> makeDeskFolders(const std::filesystem::path& folder) {
  if (auto made = platform::makeDirectories(folder.string()); !made) {
    return Unexpected{DeskStoreError(DeskStoreError::Kind::file, made.error())};
  }
  return {};
}

}  // namespace tw
