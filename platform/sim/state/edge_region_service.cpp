// The edge region service of the simulated Mac: the regions of the desk's
// links on this Mac's displays, or those the desk states outright.

#include "platform/mac/services/edge_region_service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/json_coding.hpp"
#include "platform/sim/state/desk_frames.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/sim_desk.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform {

namespace {

std::atomic<uint64_t> edgeConnectionCount{0};

bool macFrameworkPresent(const json::Json& mac, const char* name) {
  const auto value = mac.value("frameworks", json::Json::object()).value(name, json::Json(true));
  return value.is_boolean() ? value.get<bool>() : value.is_string();
}

// The stretch of a display's edge where a link leaves it, a point wide:
// where the linked display meets the edge once the two anchor points
// coincide, or the whole edge when the other Mac published no frame for it
// (or the two do not meet).
json::Json edgeStretch(const DisplayBounds& b, const UniversalControlEnd& here,
                       const std::optional<std::pair<UniversalControlEnd, DisplayBounds>>& there) {
  const bool vertical = here.edge == "right" || here.edge == "left";
  double from = vertical ? b.y : b.x;
  double to = vertical ? b.y + b.height : b.x + b.width;
  if (there) {
    const auto [hx, hy] = sim::linkAnchorPoint(here, b);
    const auto [tx, ty] = sim::linkAnchorPoint(there->first, there->second);
    const DisplayBounds& o = there->second;
    const double start = vertical ? o.y + hy - ty : o.x + hx - tx;
    const double end = start + (vertical ? o.height : o.width);
    if (std::max(from, start) < std::min(to, end)) {
      from = std::max(from, start);
      to = std::min(to, end);
    }
  }
  if (here.edge == "right") return {b.x + b.width, from, 1.0, to - from};
  if (here.edge == "left") return {b.x - 1, from, 1.0, to - from};
  if (here.edge == "top") return {from, b.y - 1, to - from, 1.0};
  return {from, b.y + b.height, to - from, 1.0};
}

// One region per end of the desk's links on this Mac's displays.
std::vector<std::optional<std::string>> derivedRegions(const sim::SimHome& mac, const sim::SimDesk& desk) {
  std::vector<std::optional<std::string>> elements;
  const auto macDocument = sim::readStateFile(mac.path("mac.json"));
  const auto displaysDocument = sim::readDisplaySystem(mac);
  const auto links = desk.links();
  if (!macDocument || !displaysDocument || !links) return elements;
  const auto own = macDocument->value("deviceID", std::string());
  const auto displays = sim::decodeDisplays(*displaysDocument);
  if (!displays) return elements;
  for (const auto& link : *links) {
    for (const auto& end : link) {
      if (end.device != own) continue;
      std::optional<std::pair<UniversalControlEnd, DisplayBounds>> there;
      for (const auto& other : link) {
        if (other.device == own) continue;
        if (auto frame = sim::publishedDeskFrame(desk.folder(), other.device, other.display)) there = {{other, *frame}};
      }
      for (const auto& display : *displays) {
        if (!display.active || display.uuid != end.display) continue;
        const json::Json region = {
            {"id", {{"device", end.device}, {"display", end.display}}},
            {"edge", end.edge},
            {"rect", edgeStretch(display.bounds(), end, there)},
        };
        elements.push_back(region.dump());
      }
    }
  }
  return elements;
}

class SimEdgeRegionConnection final : public EdgeRegionConnection {
 public:
  explicit SimEdgeRegionConnection(sim::SimHome mac) : mac_(std::move(mac)) {}

  void getEdges(Reply reply) override {
    // The answer is worked out now and delivered from a thread of its own,
    // late when the desk says so.
    Elements elements;
    int64_t delayMs = 0;
    if (auto desk = sim::SimDesk::of(mac_)) {
      const auto document = desk->document();
      const auto regions = document ? document->value("edgeRegions", json::Json::object()) : json::Json::object();
      const std::string mode = regions.value("mode", std::string("derived"));
      delayMs = regions.value("delayMs", json::Json(0)).is_number_integer() ? regions["delayMs"].get<int64_t>() : 0;
      if (mode == "explicit") {
        elements.emplace();
        for (const auto& region : regions.value("regions", json::Json::array())) elements->push_back(region.dump());
      } else if (mode == "derived" || mode == "malformed") {
        elements = derivedRegions(mac_, *desk);
        if (mode == "malformed") elements->push_back(std::string(R"({"id":1})"));
      }
    }
    std::thread([reply = std::move(reply), elements = std::move(elements), delayMs] {
      if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      reply(elements);
    }).detach();
  }

  void invalidate() override {}

 private:
  sim::SimHome mac_;
};

}  // namespace

bool EdgeRegionService::regionClassAvailable() {
  const auto mac = sim::SimHome::ofThisProcess();
  if (!mac) return false;
  const auto document = sim::readStateFile(mac->path("mac.json"));
  if (!document) return false;
  const auto library = document->value("frameworks", json::Json::object()).value("universalControl", json::Json(true));
  return library == json::Json(true) && macFrameworkPresent(*document, "edgeRegionService");
}

std::shared_ptr<EdgeRegionConnection> EdgeRegionService::connect() {
  const auto mac = sim::SimHome::ofThisProcess();
  if (!mac) return nullptr;
  ++edgeConnectionCount;
  return std::make_shared<SimEdgeRegionConnection>(*mac);
}

uint64_t EdgeRegionService::connectionsOpened() { return edgeConnectionCount.load(); }

}  // namespace tw::platform
