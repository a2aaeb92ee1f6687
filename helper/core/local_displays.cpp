#include "helper/core/local_displays.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/json_coding.hpp"
#include "base/rounding.hpp"
#include "base/uuid_text.hpp"
#include "helper/core/machine_identity.hpp"
#include "helper/native/display_identity.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/services/host.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/processes/bounded_read.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
namespace {

// A UUID and the white space around it fit well within this; anything
// longer is not a saved identifier (any process of the user can write it).
constexpr size_t kOwnDeviceFileLimit = 256;

Frame frameOfBounds(const platform::DisplayBounds& bounds) { return {bounds.x, bounds.y, bounds.width, bounds.height}; }

}  // namespace

LocalDisplays::Facilities LocalDisplays::Facilities::system() {
  return {platform::Displays::system(), platform::Host::system(), DisplayHardwareProbe::Facilities::system(),
          [] { return tw::machineIdentity(); }};
}

Expected<std::vector<Screen>, QuorvaneError> LocalDisplays::localInventory(const Facilities& facilities) {
  const auto listing = facilities.displays.online(inventoryCapacity);
  if (listing.status != 0) return Unexpected{QuorvaneError("로그인된 사용자의 디스플레이를 찾을 수 없습니다.")};
  std::vector<Screen> screens;
  if (listing.numbers.empty()) return screens;

  const auto names = DisplayIdentity::screenNames(facilities.displays);
  const std::string machine = facilities.machineIdentity();
  const std::string macName = facilities.host.localizedName().value_or(facilities.host.hostName());
  const DisplayHardwareProbe probe(facilities.probe);

  for (const uint32_t number : listing.numbers) {
    const auto facts = facilities.displays.facts(number);
    if (facts && facts->inMirrorSet) {
      return Unexpected{QuorvaneError("현재 버전에서는 미러링된 화면의 개별 배치를 지원하지 않습니다.")};
    }
    if (!facts || !facts->uuid || !upperCaseUuid(*facts->uuid)) {
      return Unexpected{QuorvaneError("화면 식별자를 읽을 수 없습니다.")};
    }
    Screen screen;
    screen.uuid = *upperCaseUuid(*facts->uuid);
    screen.physicalID = DisplayIdentity::physicalID(*facts, machine, screen.uuid);
    const auto named = names.find(number);
    screen.name = named != names.end() && named->second ? *named->second : "디스플레이 " + std::to_string(number);
    screen.macName = macName;
    screen.frame = frameOfBounds(facts->bounds);
    screen.localFrame = screen.frame;
    screen.number = number;
    screen.primary = facts->main;
    screen.verifiedIdentity = facts->builtIn || facts->serial != 0;
    screen.helperAvailable = true;
    screen.hardware = probe.hardware(number, listing.numbers);
    screen.isVirtual = probe.isVirtual(number);
    if (const auto degrees = roundedInt32(facts->rotation)) screen.rotationDegrees = *degrees;
    screens.push_back(std::move(screen));
  }
  return screens;
}

std::optional<bool> LocalDisplays::localDisplaysAsleep(const platform::Displays& displays) {
  // The whole list, so that one longer than the room for it can be told.
  const auto listing = displays.online();
  if (listing.status != 0 || listing.numbers.empty() || listing.numbers.size() > asleepCapacity) return std::nullopt;
  for (const uint32_t number : listing.numbers) {
    const auto facts = displays.facts(number);
    if (!facts || !facts->asleep) return false;
  }
  return true;
}

std::optional<bool> LocalDisplays::localDisplaysAsleep() { return localDisplaysAsleep(platform::Displays::system()); }

std::optional<std::string> LocalDisplays::savedOwnDevice(const std::filesystem::path& directory) {
  const auto path = directory / "own-device.txt";
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  const auto bytes = platform::readAtMost(fd.get(), kOwnDeviceFileLimit + 1, path.string());
  if (!bytes || bytes->size() > kOwnDeviceFileLimit) return std::nullopt;
  const QString text = QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size())).trimmed();
  return upperCaseUuid(text.toStdString());
}

std::optional<std::string> LocalDisplays::savedOwnDevice() { return savedOwnDevice(dataDirectory()); }

Expected<std::string, QuorvaneError> LocalDisplays::resolveOwnDevice(const std::vector<Screen>& locals,
                                                                     const UCLinks& links,
                                                                     const std::vector<FrameEntry>& frames,
                                                                     const std::optional<std::string>& saved) {
  if (saved) {
    if (auto uuid = upperCaseUuid(*saved)) return *uuid;
  }
  const auto reference = std::find_if(locals.begin(), locals.end(), [](const Screen& s) { return s.primary; });
  if (reference == locals.end()) return Unexpected{QuorvaneError("기준 화면을 찾을 수 없습니다.")};

  std::set<std::string> atOrigin;
  for (const auto& entry : frames) {
    if (entry.display == reference->uuid && std::fabs(entry.frame.x - reference->localFrame.x) < 1 &&
        std::fabs(entry.frame.y - reference->localFrame.y) < 1) {
      atOrigin.insert(entry.device);
    }
  }
  if (atOrigin.size() == 1) return *atOrigin.begin();

  std::set<std::string> linked;
  for (const auto& link : links) {
    for (const auto& end : link) {
      if (std::any_of(locals.begin(), locals.end(), [&](const Screen& s) { return s.uuid == end.display; })) {
        linked.insert(end.device);
      }
    }
  }
  if (linked.size() == 1) return *linked.begin();
  return Unexpected{QuorvaneError("이 Mac의 유니버설 컨트롤 식별자를 확정할 수 없습니다. 연결 후 다시 불러와 주세요.")};
}

std::vector<FrameEntry> LocalDisplays::resolvedGlobalFrames(const std::string& own, const std::vector<Screen>& locals,
                                                            const std::vector<FrameEntry>& observed) {
  std::map<std::string, FrameEntry> placed;
  for (const auto& entry : observed) {
    if (entry.device != own) placed[entry.device + "/" + entry.display] = entry;
  }
  for (const auto& screen : locals) placed[own + "/" + screen.uuid] = {own, screen.uuid, screen.localFrame};
  std::vector<FrameEntry> result;
  result.reserve(placed.size());
  for (auto& [key, entry] : placed) {
    entry.frame.x = roundHalfAwayFromZero(entry.frame.x);
    entry.frame.y = roundHalfAwayFromZero(entry.frame.y);
    result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace tw
