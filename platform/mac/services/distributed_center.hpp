#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/services/notification_bus.hpp"
#include "platform/runtime/clock/clock.hpp"

class QSocketNotifier;

namespace tw::platform {

// Notifications between all running processes of one user on one Mac. The bus
// is a private folder (the Mac's run folder's "bus"): every observing process
// binds one datagram socket there, and a post sends one datagram to each of
// them at once, the poster's own included. Delivery is best effort: a full or
// vanished receiver just misses it. Receivers take only datagrams whose sender
// the kernel vouches for as their own user.
class DistributedCenter {
 public:
  using Observer = std::function<void(const DistributedNotification&)>;

  // The largest datagram sent or accepted.
  static constexpr size_t maximumDatagram = kMaximumBusDatagram;

  explicit DistributedCenter(std::string busFolder, const Clock& clock = Clock::system());
  ~DistributedCenter();
  DistributedCenter(const DistributedCenter&) = delete;
  DistributedCenter& operator=(const DistributedCenter&) = delete;

  const std::string& busFolder() const { return busFolder_; }

  // Sends the notification to every observing process of the bus. Safe from
  // any thread. Sockets left behind by processes that have ended are removed.
  // Fails only when nothing could be sent at all (the bus folder is not a
  // private folder of this user, or the notification is too large).
  Expected<void> post(const std::string& name, const std::optional<std::string>& object = std::nullopt,
                      const json::Json& userInfo = json::Json::object()) const;

  // Calls `observer` for every notification named `name`, on the event loop
  // of the calling thread (the main thread, as a rule). The first call binds
  // this process's socket, creating the bus folder if needed.
  Expected<void> observe(std::string name, Observer observer);

 private:
  void receive();

  std::string busFolder_;
  const Clock& clock_;
  std::optional<BusReceiver> receiver_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<std::pair<std::string, Observer>> observers_;
};

}  // namespace tw::platform
