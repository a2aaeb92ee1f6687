// The unified log lines the helper reads: a "Display Layout Rects:" line, as
// the snapshot takes its frames from it, and a "Connected links changed:"
// line, as the live connections take their links from it. Both readers name
// devices by an eight-digit prefix, so the known devices include two that
// share one: such a prefix must name nobody.

#include <cmath>
#include <set>
#include <string>

#include "base/uuid_text.hpp"
#include "fuzz/fuzz_support.hpp"
#include "helper/core/live_connections.hpp"
#include "helper/core/snapshot_assembly.hpp"

namespace {

const std::set<std::string>& logLinesKnownDevices() {
  static const std::set<std::string> devices = {
      "AAAAAAAA-0000-4000-8000-00000000000A",
      "BBBBBBBB-0000-4000-8000-00000000000B",
      "CCCCCCCC-0000-4000-8000-00000000000C",
      "DDDDDDDD-0000-4000-8000-00000000000D",
      "DDDDDDDD-1111-4111-8111-11111111111D",
  };
  return devices;
}

bool logLinesKnown(const std::string& device) { return logLinesKnownDevices().contains(device); }

bool logLinesCanonicalDisplay(const std::string& display) { return tw::upperCaseUuid(display) == display; }

void checkLoggedFrames(const std::string& line) {
  using tw::fuzz::require;
  const auto frames = tw::SnapshotAssembly::parseLoggedFrames(line, logLinesKnownDevices());
  if (!frames) return;
  std::set<std::string> seen;
  for (const auto& entry : *frames) {
    require(logLinesKnown(entry.device), "a frame names a known device");
    require(logLinesCanonicalDisplay(entry.display), "a frame names its display by an upper-case UUID");
    require(seen.insert(entry.device + "/" + entry.display).second, "a display has one frame");
    const auto& f = entry.frame;
    require(std::isfinite(f.x) && std::isfinite(f.y), "a frame's origin is finite");
    require(std::isfinite(f.width) && std::isfinite(f.height), "a frame's size is finite");
    require(f.width > 0 && f.height > 0, "a frame's size is positive");
  }
}

bool logLinesFacing(const std::string& a, const std::string& b) {
  return (a == "left" && b == "right") || (a == "right" && b == "left") || (a == "top" && b == "bottom") ||
         (a == "bottom" && b == "top");
}

void checkRuntimeLinks(const std::string& line) {
  using tw::fuzz::require;
  const auto links = tw::LiveConnections::parseRuntimeLinks(line, logLinesKnownDevices());
  if (!links) return;
  for (const auto& link : *links) {
    require(link.size() == 2, "a logged link has two ends");
    for (const auto& end : link) {
      require(logLinesKnown(end.device), "a link end names a known device");
      require(logLinesCanonicalDisplay(end.display), "a link end names its display by an upper-case UUID");
      require(end.anchor.offset >= 0 && end.anchor.offset <= 1, "an anchor lies on its edge");
    }
    require(link[0].device != link[1].device, "a link joins two Macs");
    require(logLinesFacing(link[0].anchor.edge, link[1].anchor.edge), "a link joins facing edges");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tw::fuzz::helperReplyBytes) return 0;
  const std::string line(tw::fuzz::textOf(data, size));
  checkLoggedFrames(line);
  checkRuntimeLinks(line);
  return 0;
}
