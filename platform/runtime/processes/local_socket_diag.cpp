#include "platform/runtime/processes/local_socket_diag.hpp"

// clang-format off: rtnetlink.h needs netlink.h first.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
// clang-format on
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform {
namespace {

struct Query {
  nlmsghdr header;
  unix_diag_req request;
};

// The answer's peer attribute; 0 when it carries none.
std::optional<uint64_t> peerOf(const nlmsghdr* header, uint32_t inode) {
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) return std::nullopt;
  const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
  if (message->udiag_ino != inode) return std::nullopt;
  int length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
  for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type != UNIX_DIAG_PEER || RTA_PAYLOAD(attribute) < sizeof(uint32_t)) continue;
    uint32_t peer = 0;
    std::memcpy(&peer, RTA_DATA(attribute), sizeof(peer));
    return peer;
  }
  return 0;
}

}  // namespace

std::optional<uint64_t> localSocketPeerInode(uint64_t inode) {
  if (inode == 0 || inode > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::nullopt;
  // The kernel answers at once; the bound only keeps a broken one from
  // holding us.
  const timeval limit{1, 0};
  ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

  Query query{};
  query.header.nlmsg_len = sizeof(query);
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = 1;
  query.request.sdiag_family = AF_UNIX;
  query.request.udiag_states = std::numeric_limits<uint32_t>::max();
  query.request.udiag_ino = static_cast<uint32_t>(inode);
  query.request.udiag_show = UDIAG_SHOW_PEER;
  query.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &query, sizeof(query), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) !=
      static_cast<ssize_t>(sizeof(query))) {
    return std::nullopt;
  }

  alignas(nlmsghdr) char answer[8192];
  ssize_t received = 0;
  do {
    received = ::recv(diag.get(), answer, sizeof(answer), 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) return std::nullopt;
  // One message answers one query: the socket's record, or an error.
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  const auto size = static_cast<size_t>(received);
  if (size < sizeof(nlmsghdr) || header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size) {
    return std::nullopt;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
  return peerOf(header, static_cast<uint32_t>(inode));
}

}  // namespace tw::platform
