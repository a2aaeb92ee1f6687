#include "platform/mac/services/darwin_notify.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/unix_socket_address.hpp"

namespace tw::platform {
namespace {

// "d-<16 upper-case hex digits>-": every registration of one name starts so.
std::string darwinSocketPrefix(const std::string& name) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "d-%016" PRIX64 "-", fnv1a64(name));
  return prefix;
}

bool darwinTokenDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The token of a registration socket "<prefix><token>-<pid>.sock", or none
// for any other name.
std::optional<int32_t> darwinSocketToken(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix) || !entry.ends_with(".sock")) return std::nullopt;
  const std::string_view rest = entry.substr(prefix.size(), entry.size() - prefix.size() - 5);
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !darwinTokenDigits(rest.substr(0, dash)) ||
      !darwinTokenDigits(rest.substr(dash + 1))) {
    return std::nullopt;
  }
  int32_t token = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, token);
  if (error != std::errc() || end != rest.data() + dash) return std::nullopt;
  return token;
}

std::optional<std::string> thisMacsBus() {
  auto bus = notificationBusFolder();
  if (!bus) return std::nullopt;
  return *bus;
}

}  // namespace

DarwinNotify::DarwinNotify() : busFolder_(thisMacsBus()) {}

DarwinNotify::DarwinNotify(std::string busFolder) : busFolder_(std::move(busFolder)) {}

DarwinNotify::~DarwinNotify() {
  while (!registrations_.empty()) cancel(registrations_.begin()->first);
}

uint32_t DarwinNotify::post(const std::string& name) const {
  if (name.empty()) return invalidName;
  if (!busFolder_) return failed;
  struct stat st {};
  // Nobody has registered on a bus that does not exist yet.
  if (::lstat(busFolder_->c_str(), &st) != 0 && errno == ENOENT) return ok;
  if (!checkPrivateDirectory(*busFolder_)) return failed;

  const UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sender) return failed;
  DIR* folder = ::opendir(busFolder_->c_str());
  if (folder == nullptr) return failed;
  const std::string prefix = darwinSocketPrefix(name);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string entryName = entry->d_name;
    const auto token = darwinSocketToken(entryName, prefix);
    if (!token) continue;
    const std::string path = *busFolder_ + "/" + entryName;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto address = unixSocketAddress(path);
    if (!address) continue;
    const uint32_t bytes = htonl(static_cast<uint32_t>(*token));
    const ssize_t sent = ::sendto(sender.get(), &bytes, sizeof bytes, MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    // A registration whose process has ended listens no more: clear it away.
    if (sent < 0 && errno == ECONNREFUSED) ::unlink(path.c_str());
  }
  ::closedir(folder);
  return ok;
}

Expected<DarwinNotify::Registration, uint32_t> DarwinNotify::registerFileDescriptor(const std::string& name) {
  if (name.empty()) return Unexpected{static_cast<uint32_t>(invalidName)};
  if (!busFolder_ || !makePrivateDirectory(*busFolder_)) return Unexpected{static_cast<uint32_t>(failed)};
  const std::string prefix = *busFolder_ + "/" + darwinSocketPrefix(name);
  // A socket left behind by an ended process of the same identifier may hold
  // a token's name: move on to the next token.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int32_t token = nextToken_++;
    const std::string path = prefix + std::to_string(token) + "-" + std::to_string(::getpid()) + ".sock";
    const auto address = unixSocketAddress(path);
    if (!address) return Unexpected{static_cast<uint32_t>(failed)};
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return Unexpected{static_cast<uint32_t>(failed)};
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
      if (errno == EADDRINUSE) continue;
      return Unexpected{static_cast<uint32_t>(failed)};
    }
    const int descriptor = fd.release();
    registrations_.emplace(token, Entry{descriptor, path});
    return Registration{descriptor, token};
  }
  return Unexpected{static_cast<uint32_t>(failed)};
}

uint32_t DarwinNotify::cancel(int32_t token) {
  const auto it = registrations_.find(token);
  if (it == registrations_.end()) return invalidToken;
  ::unlink(it->second.path.c_str());
  ::close(it->second.fileDescriptor);
  registrations_.erase(it);
  return ok;
}

}  // namespace tw::platform
