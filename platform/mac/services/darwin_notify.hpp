#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace tw::platform {

// Darwin notifications: bare names without payload, posted by one process and
// seen by every process of the same user that registered for the name. A
// registration is a datagram socket in the notification bus,
// "d-<FNV-1a of the name>-<token>-<pid>.sock"; a post writes the 4-byte token
// (big-endian) to every registration of its name, so each registered
// descriptor becomes readable with 4 bytes per post. The bus is the Mac's
// owner-only folder, which the distributed notifications share (their sockets
// begin with "s-", and neither kind writes to the other's).
class DarwinNotify {
 public:
  // The statuses callers test; 0 is success and anything else a failure.
  enum Status : uint32_t {
    ok = 0,
    invalidName = 1,
    invalidToken = 2,
    failed = 1000000,
  };

  struct Registration {
    int fileDescriptor = -1;  // owned by this object until cancelled
    int32_t token = 0;
  };

  // The bus of this Mac (the run folder's "bus"), or another folder.
  DarwinNotify();
  explicit DarwinNotify(std::string busFolder);
  ~DarwinNotify();
  DarwinNotify(const DarwinNotify&) = delete;
  DarwinNotify& operator=(const DarwinNotify&) = delete;

  // Delivers one post to every registration of `name`. Registrations whose
  // process has ended are removed; one whose queue is full misses the post.
  // Fails only when the name is empty or the bus cannot be used at all.
  uint32_t post(const std::string& name) const;

  // A descriptor that becomes readable with the token's 4 bytes on each post
  // of `name`; it stays open until cancel or the end of this object.
  Expected<Registration, uint32_t> registerFileDescriptor(const std::string& name);

  // Ends a registration of this object: closes its descriptor and removes its
  // socket.
  uint32_t cancel(int32_t token);

 private:
  struct Entry {
    int fileDescriptor;
    std::string path;
  };

  std::optional<std::string> busFolder_;  // absent: this Mac's bus could not be made
  int32_t nextToken_ = 1;
  std::map<int32_t, Entry> registrations_;
};

}  // namespace tw::platform
