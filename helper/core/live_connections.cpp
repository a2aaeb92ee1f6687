#include "helper/core/live_connections.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/json_coding.hpp"
#include "platform/mac/services/edge_region_service.hpp"

namespace tw {
namespace {

// Where a reply lands. Shared with the reply, so that one arriving after the
// reader gave up writes into a slot nobody reads rather than a dead frame.
struct RegionReplySlot {
  std::mutex mutex;
  std::condition_variable signalled;
  bool answered = false;
  std::optional<std::vector<LiveEdgeRegion>> regions;
};

std::optional<std::vector<LiveEdgeRegion>> decodeRegionElements(const platform::EdgeRegionConnection::Elements& elements) {
  if (!elements) return std::nullopt;
  std::vector<LiveEdgeRegion> regions;
  for (const auto& element : *elements) {
    if (!element) return std::nullopt;
    auto region = json::decode<LiveEdgeRegion>(*element);
    if (!region) return std::nullopt;  // no partial list
    regions.push_back(std::move(*region));
  }
  return regions;
}

class UCRegionReader {
 public:
  std::optional<std::vector<LiveEdgeRegion>> read(double timeout) {
    const std::lock_guard held(lock_);
    if (!connection_) connection_ = platform::EdgeRegionService::connect();
    if (!connection_) return std::nullopt;

    auto slot = std::make_shared<RegionReplySlot>();
    connection_->getEdges([slot](platform::EdgeRegionConnection::Elements elements) {
      auto regions = decodeRegionElements(elements);
      const std::lock_guard guard(slot->mutex);
      slot->regions = std::move(regions);
      slot->answered = true;
      slot->signalled.notify_all();
    });

    std::unique_lock waiting(slot->mutex);
    const auto limit = std::chrono::duration<double>(std::max(timeout, 0.0));
    const bool answered = slot->signalled.wait_for(waiting, limit, [&] { return slot->answered; });
    auto regions = answered ? slot->regions : std::nullopt;
    waiting.unlock();
    if (!regions) {
      connection_->invalidate();
      connection_.reset();
    }
    return regions;
  }

 private:
  std::mutex lock_;
  std::shared_ptr<platform::EdgeRegionConnection> connection_;
};

}  // namespace

std::optional<std::vector<LiveEdgeRegion>> LiveConnections::readRegions(double timeout) {
  // Both are made once per process, safely under concurrent first calls.
  static const bool regionClass = platform::EdgeRegionService::regionClassAvailable();
  if (!regionClass) return std::nullopt;
  static UCRegionReader reader;
  return reader.read(timeout);
}

}  // namespace tw
