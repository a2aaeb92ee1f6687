#include "platform/sim/personas/ditto_persona.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw::platform::sim {
namespace {

struct CopyFailure {
  std::string path;
  std::string reason;
};
using CopyResult = std::optional<CopyFailure>;

CopyResult systemFailure(const std::string& path, int error) {
  return CopyFailure{path, std::generic_category().message(error)};
}

// The modification time `st` gives, with the access time left as it is.
bool keepTimes(int dirfd, const std::string& path, const struct stat& st, int flags) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  return ::utimensat(dirfd, path.c_str(), times, flags) == 0;
}

CopyResult copyFile(const std::string& from, const std::string& to, const struct stat& st) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return systemFailure(from, errno);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return systemFailure(to, errno);
  char chunk[65'536];
  while (true) {
    const ssize_t n = ::read(in.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailure(from, errno);
    if (n == 0) break;
    if (!writeAll(out.get(), std::string_view(chunk, static_cast<size_t>(n)))) return systemFailure(to, errno);
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return systemFailure(to, errno);
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return systemFailure(to, errno);
  return std::nullopt;
}

CopyResult copyLink(const std::string& from, const std::string& to, const struct stat& st) {
  std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
  const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
  if (n < 0) return systemFailure(from, errno);
  if (static_cast<size_t>(n) >= target.size()) return CopyFailure{from, "link changed while being read"};
  target.resize(static_cast<size_t>(n));
  struct stat there {};
  if (::lstat(to.c_str(), &there) == 0 && !S_ISDIR(there.st_mode) && ::unlink(to.c_str()) != 0) {
    return systemFailure(to, errno);
  }
  if (::symlink(target.c_str(), to.c_str()) != 0) return systemFailure(to, errno);
  if (!keepTimes(AT_FDCWD, to, st, AT_SYMLINK_NOFOLLOW)) return systemFailure(to, errno);
  return std::nullopt;
}

CopyResult copyItem(const std::string& from, const std::string& to);

CopyResult copyFolder(const std::string& from, const std::string& to, const struct stat& st) {
  if (::mkdir(to.c_str(), 0700) != 0) {
    struct stat there {};
    if (errno != EEXIST || ::lstat(to.c_str(), &there) != 0 || !S_ISDIR(there.st_mode)) {
      return systemFailure(to, EEXIST);
    }
  }
  UniqueFd folder(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return systemFailure(from, errno);
  DIR* entries = ::fdopendir(folder.get());
  if (entries == nullptr) return systemFailure(from, errno);
  folder.release();
  CopyResult result;
  errno = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    result = copyItem(from + "/" + name, to + "/" + name);
    if (result) break;
    errno = 0;
  }
  if (!result && errno != 0) result = systemFailure(from, errno);
  ::closedir(entries);
  if (result) return result;
  // The folder's own mode and time last, once its entries no longer change it.
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return systemFailure(to, errno);
  if (!keepTimes(AT_FDCWD, to, st, 0)) return systemFailure(to, errno);
  return std::nullopt;
}

CopyResult copyItem(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return systemFailure(from, errno);
  if (S_ISDIR(st.st_mode)) return copyFolder(from, to, st);
  if (S_ISREG(st.st_mode)) return copyFile(from, to, st);
  if (S_ISLNK(st.st_mode)) return copyLink(from, to, st);
  return CopyFailure{from, "unsupported file type"};
}

PersonaRun report(const CopyFailure& failure) {
  writeAll(STDERR_FILENO, "ditto: " + macFormOfPath(failure.path) + ": " + failure.reason + "\n");
  return {1, std::nullopt};
}

}  // namespace

PersonaRun playDitto(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    writeAll(STDERR_FILENO, "usage: ditto src dst\n");
    return {1, std::nullopt};
  }
  const std::string& from = args[0];
  const std::string& to = args[1];
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return report(*systemFailure(from, errno));
  if (S_ISLNK(st.st_mode)) return report({from, "is a symbolic link"});
  const std::filesystem::path parent = std::filesystem::path(to).parent_path();
  std::error_code error;
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (error) return report({parent.string(), error.message()});
  if (const auto failure = copyItem(from, to)) return report(*failure);
  return {0, std::nullopt};
}

}  // namespace tw::platform::sim
