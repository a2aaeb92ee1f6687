#include "platform/runtime/files/atomic_write.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/hexadecimal.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw::platform {

namespace {

struct PathParts {
  std::string folder;
  std::string name;
};

PathParts split(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Flushes the folder's entry list so that the rename itself survives a crash.
// A failure here is not reported: the new content is already in place, and a
// caller told "failed" would wrongly believe the old content is still there.
void syncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// The temporary's name need only be new in its folder (O_EXCL refuses one
// that is taken), not secret: the kernel's generator gives it without
// starting the library's, which costs a short-lived program more than the
// write itself.
Expected<std::string> temporarySuffix() {
  std::array<uint8_t, 8> bytes{};
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected{errnoMessage("getrandom", "a temporary name", errno)};
    done += static_cast<size_t>(n);
  }
  return Hexadecimal::encode(bytes);
}

}  // namespace

Expected<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  const PathParts parts = split(path);
  if (parts.name.empty() || parts.name == "." || parts.name == "..") {
    return Unexpected{std::string("not a file path: ") + path};
  }
  auto suffix = temporarySuffix();
  if (!suffix) return Unexpected{suffix.error()};
  const std::string temporary = parts.folder + "/." + parts.name + "." + *suffix;

  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
  if (!fd) return Unexpected{errnoMessage("create", temporary, errno)};

  auto fail = [&](const char* action, const std::string& where) -> Expected<void> {
    const int error = errno;
    fd.reset();
    ::unlink(temporary.c_str());
    return Unexpected{errnoMessage(action, where, error)};
  };
  // The umask may have taken bits away; set the mode exactly before any byte lands.
  if (::fchmod(fd.get(), mode & 07777) != 0) return fail("chmod", temporary);
  if (!writeAll(fd.get(), bytes)) return fail("write", temporary);
  if (::fsync(fd.get()) != 0) return fail("fsync", temporary);
  if (::close(fd.release()) != 0) return fail("close", temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename", path);
  syncFolder(parts.folder);
  return {};
}

}  // namespace tw::platform
