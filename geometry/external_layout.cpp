#include "geometry/external_layout.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_map>

#include "base/number_text.hpp"
#include "geometry/layout_memory_matches.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw {

namespace {

std::vector<Screen> connected(const std::vector<Screen>& screens) {
  std::vector<Screen> out;
  std::copy_if(screens.begin(), screens.end(), std::back_inserter(out),
               [](const Screen& screen) { return screen.isConnected(); });
  return out;
}

// physicalID | Screen.id | primary | x | y | width | height, unescaped.
std::string fingerprintLine(const Screen& screen) {
  std::string line = screen.physicalID + "|" + screen.id() + "|" + (screen.primary ? "true" : "false");
  for (double value : {screen.frame.x, screen.frame.y, screen.frame.width, screen.frame.height}) {
    line += "|" + numberText(value);
  }
  return line;
}

// Screen.id to main-display flag; a later screen with the same key wins.
std::map<std::string, bool> primaryFlags(const std::vector<Screen>& screens) {
  std::map<std::string, bool> flags;
  for (const Screen& screen : screens) flags[screen.id()] = screen.primary;
  return flags;
}

// physicalID to screen; a later screen with the same identity wins.
std::unordered_map<std::string, const Screen*> byPhysicalID(const std::vector<Screen>& screens) {
  std::unordered_map<std::string, const Screen*> out;
  for (const Screen& screen : screens) out[screen.physicalID] = &screen;
  return out;
}

}  // namespace

std::set<std::string> ExternalLayout::topology(const std::vector<Screen>& screens) {
  std::set<std::string> keys;
  for (const Screen& screen : screens) {
    if (screen.isConnected()) keys.insert(screen.physicalID + "|" + screen.id());
  }
  return keys;
}

std::set<std::string> ExternalLayout::identities(const std::set<std::string>& topology) {
  std::set<std::string> identities;
  for (const auto& key : topology) {
    size_t start = 0;
    while (start <= key.size()) {
      const size_t bar = std::min(key.find('|', start), key.size());
      if (bar > start) {
        identities.insert(key.substr(start, bar - start));
        break;
      }
      start = bar + 1;
    }
  }
  return identities;
}

std::string ExternalLayout::fingerprint(const std::vector<Screen>& screens) {
  std::vector<std::string> lines;
  for (const Screen& screen : screens) {
    if (screen.isConnected()) lines.push_back(fingerprintLine(screen));
  }
  // Byte order of UTF-8 is the order of Unicode scalar values.
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return platform::crypto::sha256Hex(joined);
}

bool ExternalLayout::same(const std::vector<Screen>& a, const std::vector<Screen>& b) {
  if (topology(a) != topology(b)) return false;
  if (!LayoutMemory::matches(connected(a), connected(b), 0.5)) return false;
  return primaryFlags(a) == primaryFlags(b);
}

std::vector<Screen> ExternalLayout::rebased(const std::vector<Screen>& draft, const std::vector<Screen>& baseline,
                                            const std::vector<Screen>& onto) {
  const auto baselineScreens = byPhysicalID(baseline);
  const auto draftScreens = byPhysicalID(draft);
  std::vector<Screen> out = onto;
  for (Screen& screen : out) {
    const auto base = baselineScreens.find(screen.physicalID);
    const auto edit = draftScreens.find(screen.physicalID);
    if (base == baselineScreens.end() || edit == draftScreens.end()) continue;
    const Screen& b = *base->second;
    const Screen& d = *edit->second;
    if (b.id() == screen.id() && b.isConnected() == screen.isConnected()) {
      screen.frame.x += d.frame.x - b.frame.x;
      screen.frame.y += d.frame.y - b.frame.y;
    } else {
      screen.frame.x = d.frame.x;
      screen.frame.y = d.frame.y;
    }
  }
  return out;
}

}  // namespace tw
