#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform {

// One distributed notification as an observer receives it.
struct DistributedNotification {
  std::string name;
  std::optional<std::string> object;
  json::Json userInfo = json::Json::object();
  double postedAt = 0;  // seconds since 1970 on the poster's clock
};

// The largest datagram sent or accepted on a bus.
inline constexpr size_t kMaximumBusDatagram = 65536;

// Sends one notification to every observing socket of the bus folder at
// once, with `postedAt` as its time. Safe from any thread. Sockets left
// behind by processes that have ended are removed. Fails only when nothing
// could be sent at all (the bus folder is not a private folder of this user,
// or the notification is too large or not encodable).
Expected<void> postToBus(const std::string& busFolder, const std::string& name,
                         const std::optional<std::string>& object, const json::Json& userInfo, double postedAt);

// One process's receiving socket on a bus: "s-<pid>-<random>.sock" in the
// bus folder (created when missing), non-blocking, removed when the value
// ends. Whoever owns it decides how to wait on `fd()`: the main loop, or a
// platform thread of its own.
class BusReceiver {
 public:
  static Expected<BusReceiver> bind(const std::string& busFolder);

  BusReceiver(BusReceiver&& other) noexcept = default;
  BusReceiver& operator=(BusReceiver&& other) noexcept;
  BusReceiver(const BusReceiver&) = delete;
  BusReceiver& operator=(const BusReceiver&) = delete;
  ~BusReceiver();

  int fd() const { return socket_.get(); }

  // Every notification waiting now, in arrival order. Only datagrams whose
  // sender the kernel vouches for as this user count; malformed ones are
  // dropped.
  std::vector<DistributedNotification> drain();

 private:
  BusReceiver(UniqueFd socket, std::string path) : socket_(std::move(socket)), path_(std::move(path)) {}

  UniqueFd socket_;
  std::string path_;
};

}  // namespace tw::platform
