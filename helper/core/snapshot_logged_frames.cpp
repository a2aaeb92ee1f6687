#include <QRegularExpression>
#include <QString>
#include <cmath>

#include "base/blank_text.hpp"
#include "base/uuid_text.hpp"
#include "helper/core/device_prefix_map.hpp"
#include "helper/core/snapshot_assembly.hpp"
#include "observation/log_query_window.hpp"

namespace tw {

namespace {

// One entry: <P8>:<display>: (x, y, width, height).
const QRegularExpression& loggedFramePattern() {
  static const QRegularExpression pattern(QStringLiteral(
      "([A-Fa-f0-9]{8}):([A-Fa-f0-9-]{36}): \\((-?[0-9.]+), (-?[0-9.]+), ([0-9.]+), ([0-9.]+)\\)"));
  return pattern;
}

// The whole text as one finite number: "1.2.3" fits the pattern and is none.
std::optional<double> loggedFrameNumber(const QString& text) {
  bool read = false;
  const double value = text.toDouble(&read);
  if (!read || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<FrameEntry> loggedFrameOfMatch(const QRegularExpressionMatch& match, const DevicePrefixMap& prefixes) {
  const auto device = prefixes.device(match.captured(1).toStdString());
  const auto display = upperCaseUuid(match.captured(2).toStdString());
  if (!device || !display) return std::nullopt;
  const auto x = loggedFrameNumber(match.captured(3));
  const auto y = loggedFrameNumber(match.captured(4));
  const auto width = loggedFrameNumber(match.captured(5));
  const auto height = loggedFrameNumber(match.captured(6));
  if (!x || !y || !width || !height || !(*width > 0) || !(*height > 0)) return std::nullopt;
  return FrameEntry{*device, *display, {*x, *y, *width, *height}};
}

std::vector<FrameEntry> framesOfScreens(const std::vector<Screen>& screens) {
  std::vector<FrameEntry> frames;
  frames.reserve(screens.size());
  for (const auto& screen : screens) frames.push_back({screen.device, screen.uuid, screen.frame});
  return frames;
}

}  // namespace

std::set<std::string> SnapshotAssembly::configuredDeviceIDs(const std::optional<UCPreferences>& preferences) {
  std::set<std::string> devices;
  if (!preferences) return devices;
  const auto graph = UCConfiguration::graph(*preferences);
  if (!graph) return devices;
  const auto heap = graph->find("heap");
  if (heap == graph->end() || !heap->is_array()) return devices;
  if (!std::all_of(heap->begin(), heap->end(), [](const UCPreferences& node) { return node.is_array(); })) {
    return devices;
  }
  for (const auto& node : *heap) {
    if (node.size() < 6) continue;
    for (size_t i = 5; i < node.size(); ++i) {
      const auto& record = node[i];
      if (!record.is_array() || record.size() != 8) continue;
      if (record[2].is_string()) devices.insert(record[2].get<std::string>());
      if (record[4].is_string()) devices.insert(record[4].get<std::string>());
    }
  }
  return devices;
}

std::optional<std::vector<FrameEntry>> SnapshotAssembly::parseLoggedFrames(const std::string& line,
                                                                           const std::set<std::string>& knownDevices) {
  const size_t marker = line.find(layoutMarker);
  if (marker == std::string::npos) return std::nullopt;
  const std::string list = trimmedText(std::string_view(line).substr(marker + std::string_view(layoutMarker).size()));
  if (list.size() < 2 || list.front() != '[' || list.back() != ']') return std::nullopt;
  const QString body = QString::fromStdString(list.substr(1, list.size() - 2));
  std::vector<FrameEntry> entries;
  if (body.isEmpty()) return entries;

  const DevicePrefixMap prefixes(knownDevices);
  std::set<std::string> keys;
  // Matches are taken in order; the text between two of them must be
  // exactly ", ", so nothing unread can hide between entries.
  qsizetype end = 0;
  auto matches = loggedFramePattern().globalMatch(body);
  while (matches.hasNext()) {
    const auto match = matches.next();
    const QStringView gap = QStringView(body).mid(end, match.capturedStart(0) - end);
    if (entries.empty() ? !gap.isEmpty() : gap != u", ") return std::nullopt;
    auto entry = loggedFrameOfMatch(match, prefixes);
    if (!entry || !keys.insert(entry->device + "/" + entry->display).second) return std::nullopt;
    entries.push_back(std::move(*entry));
    end = match.capturedEnd(0);
  }
  if (entries.empty() || end != body.size()) return std::nullopt;
  return entries;
}

UCResult<LoggedFrameObservation> SnapshotAssembly::loggedFrameObservation(const UCPreferences& preferences,
                                                                          const std::vector<Screen>& cached,
                                                                          const std::vector<Screen>& rawCached,
                                                                          const std::string& firstWindow,
                                                                          bool recentSilenceCovered,
                                                                          const UnifiedLogReader& readLog) {
  if (auto graph = UCConfiguration::graph(preferences); !graph) return Unexpected{graph.error()};
  const auto cachedFrames = framesOfScreens(cached);
  const auto rawFrames = framesOfScreens(rawCached);
  std::set<std::string> known = configuredDeviceIDs(preferences);
  for (const auto& screen : cached) known.insert(screen.device);
  for (const auto& screen : rawCached) known.insert(screen.device);

  for (const auto& window : LogQueryWindow::windows(firstWindow)) {
    const auto text = readLog(window);
    if (!text) continue;
    if (const auto line = newestLineContaining(*text, layoutMarker)) {
      // The newest line decides: an unreadable one is not passed over for an older one.
      if (auto parsed = parseLoggedFrames(std::string(*line), known)) return LoggedFrameObservation{*parsed, *parsed};
      return LoggedFrameObservation{cachedFrames, std::nullopt};
    }
    if (window == firstWindow && window != "1h") {
      // Silence since the cached runtime frames were read: they still hold.
      if (!rawCached.empty() && recentSilenceCovered) return LoggedFrameObservation{rawFrames, rawFrames};
      continue;
    }
    if (window == "1h") {
      return LoggedFrameObservation{cachedFrames,
                                    rawCached.empty() ? std::nullopt : std::optional(rawFrames)};
    }
  }
  return LoggedFrameObservation{cachedFrames, std::nullopt};
}

Screen SnapshotAssembly::placeholderScreen(const FrameEntry& entry) {
  Screen screen;
  screen.device = entry.device;
  screen.uuid = entry.display;
  screen.physicalID = "unregistered:" + entry.device + ":" + entry.display;
  screen.name = "연결된 화면";
  screen.macName = "다른 Mac";
  screen.frame = entry.frame;
  screen.localFrame = entry.frame;
  return screen;
}

}  // namespace tw
