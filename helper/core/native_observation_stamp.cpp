#include "helper/core/native_observation_stamp.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "contracts/shortcut_settings.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "desk/desk_storage.hpp"
#include "desk/layout_restore_activity.hpp"
#include "helper/core/live_connections.hpp"
#include "helper/core/local_displays.hpp"
#include "helper/core/observation_stamp_tokens.hpp"
#include "helper/core/uc_configuration.hpp"
#include "helper/native/display_settings_control.hpp"
#include "observation/log_query_window.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/data_directory.hpp"

namespace tw::NativeObservationStamp {
namespace {

// The process's token holders. A helper serves one request at a time, but
// the holders are still taken one caller at a time.
struct StampTokenHolders {
  std::mutex mutex;
  ObservationStampTokens tokens;
};

StampTokenHolders& stampTokenHolders() {
  static StampTokenHolders holders;
  return holders;
}

std::vector<DisplaySettingsCaptured> capturesByDisplayUUID(std::vector<DisplaySettingsCaptured> captures) {
  std::stable_sort(captures.begin(), captures.end(),
                   [](const auto& a, const auto& b) { return a.displayUUID < b.displayUUID; });
  return captures;
}

}  // namespace

const std::string& session() {
  // Without a random source there is no unique session; a fixed text would
  // make two processes look like one, so the process cannot go on.
  static const std::string text = platform::crypto::randomUuid().value();
  return text;
}

Expected<std::string, QuorvaneError> rotationText(const platform::Displays& displays) {
  const auto listing = displays.online(rotationCapacity);
  if (listing.status != 0) return Unexpected{QuorvaneError("화면 회전 상태를 확인하지 못했습니다.")};
  std::vector<std::string> texts;
  texts.reserve(listing.numbers.size());
  for (const uint32_t number : listing.numbers) {
    // A display gone since the list was read reports no rotation: 0.
    const auto facts = displays.facts(number);
    const long degrees = std::lround(facts ? facts->rotation : 0.0);
    texts.push_back(std::to_string(number) + ":" + std::to_string(degrees));
  }
  std::sort(texts.begin(), texts.end());
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += "|";
    joined += texts[i];
  }
  return joined;
}

Expected<HostObservationStamp, QuorvaneError> read() {
  const auto& displays = platform::Displays::system();
  const auto directory = dataDirectory();
  auto& holders = stampTokenHolders();

  auto captured = DisplaySettingsControl::capture(displays);
  if (!captured) return Unexpected{captured.error()};
  const auto captures = capturesByDisplayUUID(std::move(*captured));

  Expected<std::string, QuorvaneError> settings = [&] {
    std::lock_guard lock(holders.mutex);
    return holders.tokens.settings(captures);
  }();
  if (!settings) return Unexpected{settings.error()};

  auto configuration =
      UCConfiguration::configurationChangeToken([&] { return LocalDisplays::savedOwnDevice(directory); });
  if (!configuration) return Unexpected{QuorvaneError(ucFailureMessage(configuration.error()))};

  auto rotations = rotationText(displays);
  if (!rotations) return Unexpected{rotations.error()};

  std::optional<std::string> geometry;
  if (auto regions = LiveConnections::readRegions(regionTimeout)) {
    StampGeometry input{*settings, *configuration, std::move(*regions),
                        LogQueryWindow::generation(directory.string()), *rotations};
    Expected<std::string, QuorvaneError> token = [&] {
      std::lock_guard lock(holders.mutex);
      return holders.tokens.geometry(input);
    }();
    if (!token) return Unexpected{token.error()};
    geometry = std::move(*token);
  }

  auto shortcuts = ShortcutSettingsStore(directory.string()).read();
  if (!shortcuts) return Unexpected{shortcuts.error()};

  auto desk = DeskStorage(directory).revision();
  if (!desk) return Unexpected{QuorvaneError(desk.error().message)};

  HostObservationStamp stamp;
  stamp.session = session();
  stamp.settings = std::move(*settings);
  stamp.geometry = std::move(geometry);
  stamp.desk = std::move(*desk);
  stamp.shortcuts = shortcuts->legacy().revision();
  stamp.shortcutsV2 = shortcuts->version2().revision();
  stamp.shortcutsV3 = shortcuts->revision();
  stamp.layoutRestoreID = LayoutRestoreActivity::current(directory);
  stamp.displaysAsleep = LocalDisplays::localDisplaysAsleep(displays);
  return stamp;
}

}  // namespace tw::NativeObservationStamp
