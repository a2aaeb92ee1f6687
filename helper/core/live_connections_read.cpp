#include <QString>
#include <chrono>

#include "helper/core/live_connections.hpp"
#include "observation/log_query_window.hpp"
#include "observation/unchanged_file.hpp"
#include "platform/mac/services/host.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {

namespace {

// The links lines alone.
constexpr char kLinksPredicate[] =
    "subsystem == \"com.apple.universalcontrol\" AND eventMessage CONTAINS \"Connected links changed\"";

std::optional<RuntimeConnectionCache> keptRuntimeConnections(const std::filesystem::path& directory) {
  const auto text = platform::readFileContents((directory / RuntimeConnectionCache::fileName).string());
  if (!text) return std::nullopt;
  auto cache = json::decode<RuntimeConnectionCache>(*text);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

double uptimeSecondsNow() {
  return std::chrono::duration<double>(platform::Clock::system().uptime()).count();
}

}  // namespace

std::optional<std::string> LiveConnections::bootSession() {
  const auto session = platform::Host::system().bootSession();
  if (!session || session->size() < 2 || session->size() > 255) return std::nullopt;
  const std::string text = session->substr(0, session->find('\0'));
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

Expected<std::string, QuorvaneError> LiveConnections::readLinksLog(const std::string& window) {
  return showUnifiedLog(window, kLinksPredicate, window == "2m" ? 3 : 7);
}

RuntimeConnectionObservation LiveConnections::readRuntime(const std::string& own, const std::vector<Screen>& locals,
                                                          const std::set<std::string>& knownDevices,
                                                          const std::filesystem::path& directory,
                                                          const UnifiedLogReader& readLog, double now,
                                                          const std::optional<std::string>& boot,
                                                          const RegionProvider& regions) {
  const auto cached = keptRuntimeConnections(directory);
  const auto regionList = regions ? regions() : readRegions(1.5);
  // Without regions nothing can be confirmed, so the log is not read.
  if (!regionList) return {};
  if (regionList->empty()) {
    RuntimeConnectionObservation alone;
    alone.links = RuntimeLinks{};
    alone.devices = std::vector<std::string>{own};
    alone.regions = std::vector<LiveEdgeRegion>{};
    return alone;
  }

  // A kept record of this Mac in this boot session says how far the log has
  // been read already; only the time since needs reading.
  std::optional<std::string> covered;
  if (cached && cached->owner == own) covered = cached->queryWindow(now, boot);
  const std::string first = covered ? *covered : LogQueryWindow::first(directory.string(), uptimeSecondsNow());

  const auto decide = [&](const std::optional<std::string>& line, bool logAvailable) {
    return runtime(own, locals, knownDevices, *regionList, line, cached, logAvailable);
  };
  std::optional<RuntimeConnectionObservation> observation;
  for (const auto& window : LogQueryWindow::windows(first)) {
    const auto text = readLog ? readLog(window) : readLinksLog(window);
    if (!text) continue;
    if (const auto line = newestLineContaining(*text, linksMarker)) {
      observation = decide(std::string(*line), true);
      break;
    }
    // Silence in a window that covers everything since the kept record, or
    // in the longest window, means nothing changed.
    if ((window == first && first != "1h" && covered) || window == "1h") {
      observation = decide(std::nullopt, true);
      break;
    }
  }
  if (!observation) observation = decide(std::nullopt, false);

  if (observation->cache) {
    observation->cache->observedThrough = now;
    observation->cache->bootSession = boot;
    (void)UnchangedFile::write(*observation->cache, (directory / RuntimeConnectionCache::fileName).string());
  }
  observation->regions = *regionList;
  return std::move(*observation);
}

}  // namespace tw
