#include "platform/mac/services/notification_bus.hpp"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/json_finite.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unix_socket_address.hpp"

namespace tw::platform {
namespace {

constexpr char kBusKind[] = "distributed";

// Observers' sockets are "s-<pid>-<random>.sock"; other names in the bus
// (the Darwin registrations) are not ours to write to.
bool isObserverSocketName(const std::string& name) {
  return name.size() > 7 && name.starts_with("s-") && name.ends_with(".sock");
}

Expected<std::string> encodeBusDatagram(const std::string& name, const std::optional<std::string>& object,
                                        const json::Json& userInfo, double postedAt) {
  if (!userInfo.is_object()) return Unexpected{std::string("userInfo must be an object")};
  if (!json::allNumbersFinite(userInfo) || !std::isfinite(postedAt)) {
    return Unexpected{std::string("cannot post a non-finite number")};
  }
  json::Json datagram = json::Json::object();
  datagram["kind"] = kBusKind;
  datagram["name"] = name;
  datagram["object"] = object ? json::Json(*object) : json::Json(nullptr);
  datagram["userInfo"] = userInfo;
  datagram["postedAt"] = postedAt;
  std::string bytes;
  try {
    bytes = datagram.dump(-1, ' ', false, json::Json::error_handler_t::strict);
  } catch (const json::Json::exception& e) {
    return Unexpected{std::string("cannot encode the notification: ") + e.what()};
  }
  if (bytes.size() > kMaximumBusDatagram) {
    return Unexpected{std::string("the notification is larger than a datagram may be")};
  }
  return bytes;
}

std::optional<DistributedNotification> decodeBusDatagram(const std::string& bytes) {
  const auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& d = *parsed;
  const auto member = [&](const char* key) -> const json::Json* {
    const auto it = d.find(key);
    return it == d.end() ? nullptr : &*it;
  };
  const json::Json* kind = member("kind");
  const json::Json* name = member("name");
  const json::Json* object = member("object");
  const json::Json* userInfo = member("userInfo");
  const json::Json* postedAt = member("postedAt");
  if (kind == nullptr || *kind != kBusKind || name == nullptr || !name->is_string()) return std::nullopt;
  if (object != nullptr && !object->is_null() && !object->is_string()) return std::nullopt;
  if (userInfo != nullptr && !userInfo->is_object()) return std::nullopt;
  if (postedAt == nullptr || !postedAt->is_number()) return std::nullopt;

  DistributedNotification n;
  n.name = name->get<std::string>();
  if (object != nullptr && object->is_string()) n.object = object->get<std::string>();
  if (userInfo != nullptr) n.userInfo = *userInfo;
  n.postedAt = postedAt->get<double>();
  return n;
}

}  // namespace

Expected<void> postToBus(const std::string& busFolder, const std::string& name,
                         const std::optional<std::string>& object, const json::Json& userInfo, double postedAt) {
  const auto bytes = encodeBusDatagram(name, object, userInfo, postedAt);
  if (!bytes) return Unexpected{bytes.error()};
  if (auto checked = checkPrivateDirectory(busFolder); !checked) return checked;

  const UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sender) return Unexpected{errnoMessage("socket", busFolder, errno)};
  DIR* folder = ::opendir(busFolder.c_str());
  if (folder == nullptr) return Unexpected{errnoMessage("opendir", busFolder, errno)};
  while (const dirent* entry = ::readdir(folder)) {
    const std::string entryName = entry->d_name;
    if (!isObserverSocketName(entryName)) continue;
    const std::string path = busFolder + "/" + entryName;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto address = unixSocketAddress(path);
    if (!address) continue;
    const ssize_t sent = ::sendto(sender.get(), bytes->data(), bytes->size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    // Nobody listens on a socket whose process has ended: clear it away. A
    // receiver whose queue is full misses this one.
    if (sent < 0 && errno == ECONNREFUSED) ::unlink(path.c_str());
  }
  ::closedir(folder);
  return {};
}

Expected<BusReceiver> BusReceiver::bind(const std::string& busFolder) {
  if (auto made = makePrivateDirectory(busFolder); !made) return Unexpected{made.error()};
  const auto suffix = crypto::randomHex(8);
  if (!suffix) return Unexpected{suffix.error()};
  const std::string path = busFolder + "/s-" + std::to_string(::getpid()) + "-" + *suffix + ".sock";
  const auto address = unixSocketAddress(path);
  if (!address) return Unexpected{path + ": too long for a socket address"};

  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Unexpected{errnoMessage("socket", path, errno)};
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    return Unexpected{errnoMessage("setsockopt", path, errno)};
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return Unexpected{errnoMessage("bind", path, errno)};
  }
  return BusReceiver(std::move(fd), path);
}

BusReceiver& BusReceiver::operator=(BusReceiver&& other) noexcept {
  if (this != &other) {
    if (socket_) ::unlink(path_.c_str());
    socket_ = std::move(other.socket_);
    path_ = std::move(other.path_);
  }
  return *this;
}

BusReceiver::~BusReceiver() {
  if (socket_) ::unlink(path_.c_str());
}

std::vector<DistributedNotification> BusReceiver::drain() {
  std::vector<DistributedNotification> received;
  std::string buffer(kMaximumBusDatagram, '\0');
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  for (;;) {
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(socket_.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (size < 0) {
      if (errno == EINTR) continue;
      return received;  // drained (or the socket failed: nothing more to read either way)
    }
    // The control space holds the credentials alone, so anything else sent
    // along (descriptors) is cut off and closed by the kernel.
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) continue;

    // Only the kernel's word on the sender counts, and it must be this user.
    bool ownUser = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        ucred sender{};
        std::memcpy(&sender, CMSG_DATA(c), sizeof sender);
        ownUser = sender.uid == ::geteuid();
      }
    }
    if (!ownUser) continue;
    if (auto notification = decodeBusDatagram(buffer.substr(0, static_cast<size_t>(size)))) {
      received.push_back(std::move(*notification));
    }
  }
}

}  // namespace tw::platform
