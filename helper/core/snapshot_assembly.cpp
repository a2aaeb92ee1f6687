#include "helper/core/snapshot_assembly.hpp"

#include <chrono>
#include <filesystem>

#include "helper/core/live_connections.hpp"
#include "helper/core/machine_identity.hpp"
#include "helper/core/snapshot_log_read.hpp"
#include "model/display_metadata_catalog.hpp"
#include "observation/log_frame_coverage.hpp"
#include "observation/log_query_window.hpp"
#include "observation/unchanged_file.hpp"
#include "platform/mac/services/host.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {

namespace {

double snapshotUptime() { return std::chrono::duration<double>(platform::Clock::system().uptime()).count(); }

std::string snapshotFile(const std::filesystem::path& directory, const char* name) { return (directory / name).string(); }

// A cache file is outside input (any process of the user can write it): one
// that is missing or does not decode holds nothing.
std::vector<Screen> cachedScreens(const std::string& path) {
  const auto text = platform::readFileContents(path);
  if (!text) return {};
  auto screens = json::decode<std::vector<Screen>>(*text);
  return screens ? std::move(*screens) : std::vector<Screen>{};
}

std::optional<LogFrameCoverage> cachedCoverage(const std::string& path) {
  const auto text = platform::readFileContents(path);
  if (!text) return std::nullopt;
  auto coverage = json::decode<LogFrameCoverage>(*text);
  return coverage ? std::optional(std::move(*coverage)) : std::nullopt;
}

// The screens of frame entries: this Mac's own screen at the logged frame,
// else a placeholder with whatever the catalog remembers of that display.
std::vector<Screen> screensOfEntries(const std::vector<FrameEntry>& entries, const std::vector<Screen>& locals,
                                     const DisplayMetadataCatalog& catalog) {
  std::vector<Screen> screens;
  screens.reserve(entries.size());
  for (const auto& entry : entries) {
    const auto local = std::find_if(locals.begin(), locals.end(), [&](const Screen& s) {
      return s.device == entry.device && s.uuid == entry.display;
    });
    if (local != locals.end()) {
      Screen screen = *local;
      screen.frame = entry.frame;
      screens.push_back(std::move(screen));
    } else {
      screens.push_back(catalog.enriching(SnapshotAssembly::placeholderScreen(entry)));
    }
  }
  return screens;
}

// Keeps the runtime screens, and how far the log was read for them, for the
// next snapshot. Every failure here only costs the next snapshot a longer read.
void keepRuntimeScreens(const std::filesystem::path& directory, const std::vector<Screen>& screens, double uptime,
                        const std::optional<std::string>& boot) {
  if (!UnchangedFile::write(screens, snapshotFile(directory, SnapshotAssembly::runtimeLayoutCacheFile))) return;
  const auto coverage = LogFrameCoverage::capture(screens, uptime, boot);
  if (!coverage) return;
  std::string bytes;
  try {
    bytes = json::encode(*coverage);
  } catch (const json::EncodeError&) {
    return;
  }
  (void)platform::writeFileAtomically(snapshotFile(directory, SnapshotAssembly::runtimeLayoutCoverageFile), bytes,
                                      0600);
}

}  // namespace

void SnapshotAssembly::setRuntime(Snapshot& snapshot, const RuntimeConnectionObservation& runtime) {
  snapshot.liveDeviceIDs = runtime.devices;
  snapshot.runtimeLinks = runtime.links;
  snapshot.runtimeTopologyAvailable = runtime.available();
  snapshot.runtimeRegions = runtime.regions;
  snapshot.runtimeGeometryFallbackAllowed = runtime.geometryFallbackAllowed;
  snapshot.runtimeCandidateLinks = runtime.candidateLinks;
}

Expected<Snapshot, QuorvaneError> SnapshotAssembly::snapshot() {
  const auto directory = dataDirectory();
  const auto saved = LocalDisplays::savedOwnDevice(directory);
  auto configuration = UCConfiguration::readConfigurationForInventory(saved);
  if (!configuration) return Unexpected{QuorvaneError(ucFailureMessage(configuration.error()))};
  const auto& [preferences, links] = *configuration;

  const double uptime = snapshotUptime();
  const auto boot = LiveConnections::bootSession();
  SnapshotLogRead log;

  const auto rawCached = cachedScreens(snapshotFile(directory, runtimeLayoutCacheFile));
  std::optional<std::string> covered;
  if (const auto coverage = cachedCoverage(snapshotFile(directory, runtimeLayoutCoverageFile))) {
    covered = coverage->queryWindow(rawCached, uptime, boot);
  }

  LoggedFrameObservation logged;
  if (preferences) {
    const auto cached = cachedScreens(snapshotFile(directory, layoutCacheFile));
    const std::string first = covered ? *covered : LogQueryWindow::first(directory.string(), snapshotUptime());
    auto observed = loggedFrameObservation(*preferences, cached, rawCached, first, covered.has_value(), log.reader());
    if (!observed) return Unexpected{QuorvaneError(ucFailureMessage(observed.error()))};
    logged = std::move(*observed);
  }

  auto locals = LocalDisplays::localInventory();
  if (!locals) return Unexpected{locals.error()};
  auto own = LocalDisplays::resolveOwnDevice(*locals, links, logged.frames, saved);
  if (!own) return Unexpected{own.error()};
  const auto& host = platform::Host::system();
  const std::string macName = host.localizedName().value_or(host.hostName());
  (void)UnchangedFile::write(std::string_view(*own), snapshotFile(directory, ownDeviceFile));
  for (auto& screen : *locals) {
    screen.device = *own;
    screen.macName = macName;
  }

  auto known = configuredDeviceIDs(preferences);
  for (const auto& entry : logged.frames) known.insert(entry.device);
  const auto runtime = LiveConnections::readRuntime(*own, *locals, known, directory, log.reader(), snapshotUptime(),
                                                    LiveConnections::bootSession());

  const auto placed = LocalDisplays::resolvedGlobalFrames(*own, *locals, logged.frames);
  const auto catalog = DisplayMetadataCatalog::load(directory.string());
  auto globalScreens = screensOfEntries(placed, *locals, catalog);
  std::optional<std::vector<Screen>> runtimeScreens;
  if (logged.runtimeFrames) {
    runtimeScreens = screensOfEntries(*logged.runtimeFrames, *locals, catalog);
    keepRuntimeScreens(directory, *runtimeScreens, uptime, boot);
  }
  (void)UnchangedFile::write(globalScreens, snapshotFile(directory, layoutCacheFile));

  Snapshot snapshot;
  snapshot.version = version;
  snapshot.macName = macName;
  snapshot.machineID = machineIdentity();
  snapshot.deviceID = *own;
  snapshot.localScreens = std::move(*locals);
  snapshot.globalScreens = std::move(globalScreens);
  snapshot.links = links;
  snapshot.capturedAt = Date::fromUnixSeconds(
      std::chrono::duration<double>(platform::Clock::system().wallNow()).count());
  setRuntime(snapshot, runtime);
  snapshot.runtimeFrames = std::move(runtimeScreens);
  snapshot.displaysAsleep = LocalDisplays::localDisplaysAsleep();
  return snapshot;
}

}  // namespace tw
