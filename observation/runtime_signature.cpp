#include <string>
#include <vector>

#include "base/number_text.hpp"
#include "base/text_order.hpp"
#include "observation/crossings.hpp"
#include "observation/runtime_observation.hpp"

namespace tw::WorldLayout {
namespace {

std::string joined(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += (i == 0 ? "" : separator) + texts[i];
  return out;
}

std::string sortedJoined(std::vector<std::string> texts) {
  stableSortByText(texts, [](const std::string& t) { return t; });
  return joined(texts, ";");
}

// Numbers as the shortest text that reads back to the same value, so equal
// values give equal lines in every process.
std::string numbersText(const std::vector<double>& numbers) {
  std::vector<std::string> texts;
  for (double n : numbers) texts.push_back(numberText(n));
  return "[" + joined(texts, ",") + "]";
}

std::string keysText(const std::optional<std::vector<Crossing>>& list) {
  return list ? joined(links(*list), ";") : "";
}

std::string signatureLine(const Snapshot& s) {
  std::vector<std::string> screens;
  for (const auto& l : s.localScreens) {
    const Frame& f = l.localFrame;
    screens.push_back(l.physicalID + "|" + l.uuid + "|" + (l.primary ? "true" : "false") + "|" +
                      numbersText({f.x, f.y, f.width, f.height}) + "|" +
                      (l.isVirtual ? (*l.isVirtual ? "true" : "false") : "unknown"));
  }
  std::string regions = "unavailable";
  if (s.runtimeRegions) {
    std::vector<std::string> texts;
    for (const auto& r : *s.runtimeRegions) {
      texts.push_back(r.id.device + "/" + r.id.display + "/" + r.edge + "/" + numbersText(r.rect));
    }
    regions = sortedJoined(std::move(texts));
  }
  const char* topology = !s.runtimeTopologyAvailable ? "legacy" : *s.runtimeTopologyAvailable ? "available" : "unknown";
  return joined({s.deviceID, sortedJoined(std::move(screens)), joined(links(s.links), ";"), topology,
                 keysText(s.runtimeLinks), regions,
                 s.runtimeGeometryFallbackAllowed == true ? "geometry-allowed" : "geometry-denied",
                 keysText(s.runtimeCandidateLinks)},
                ":");
}

}  // namespace

std::string signature(const std::vector<Snapshot>& snapshots) {
  std::vector<const Snapshot*> sorted;
  sorted.reserve(snapshots.size());
  for (const auto& s : snapshots) sorted.push_back(&s);
  stableSortByText(sorted, [](const Snapshot* s) { return s->deviceID; });
  std::vector<std::string> lines;
  lines.reserve(sorted.size());
  for (const Snapshot* s : sorted) lines.push_back(signatureLine(*s));
  return joined(lines, "\n");
}

}  // namespace tw::WorldLayout
