#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// A connection to the platform's Universal Control service that reports the
// live edge regions of this Mac's links. A request is answered on a thread of
// the connection, never on the caller's, so a reply may come after the caller
// stopped waiting for it.
class EdgeRegionConnection {
 public:
  // The reply: each element's encoded region (none for an element that
  // cannot encode itself), or none at all when the service reported an error.
  using Elements = std::optional<std::vector<std::optional<std::string>>>;
  using Reply = std::function<void(Elements)>;

  virtual ~EdgeRegionConnection() = default;
  virtual void getEdges(Reply reply) = 0;
  // No further replies are wanted; a request under way may still answer.
  virtual void invalidate() = 0;
};

struct EdgeRegionService {
  // Whether the region class of the Universal Control library exists (mac.json
  // "frameworks.universalControl" and "frameworks.edgeRegionService").
  static bool regionClassAvailable();

  // A new connection to the service; none when it cannot be made.
  static std::shared_ptr<EdgeRegionConnection> connect();

  // How many connections this process has opened, so a test can tell a new
  // connection from a kept one.
  static uint64_t connectionsOpened();
};

}  // namespace tw::platform
