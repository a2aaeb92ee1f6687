#include "remote/agent/physical_panel_native_transport.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "base/number_text.hpp"
#include "observation/display_panel_metadata.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/services/power_assertions.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "remote/agent/physical_panel_document.hpp"
#include "remote/agent/physical_panel_forward.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/native/remote_display_list.hpp"
#include "remote/permits/remote_native_permit.hpp"

namespace tw {

namespace {

using namespace std::chrono_literals;
using Failure = PhysicalPanelFailure;

// The DDC/CI addresses of a monitor's control chip, and the power-mode code.
constexpr uint32_t kDdcChip = 0x37;
constexpr uint32_t kDdcRequestAddress = 0x51;
constexpr uint32_t kDdcReplyOffset = 0;
constexpr uint8_t kPowerModeCode = 0xD6;
// Checksums of a Get VCP request for the power mode: the standard one
// (0x6E ^ 0x51 ^ 0x82 ^ 0x01 ^ 0xD6), and the one that monitors answering
// only the older form take (0xD6 ^ 0xED).
constexpr uint8_t kStandardChecksum = 0x6A;
constexpr uint8_t kFallbackChecksum = 0x3B;
// The checksum seed of a Set VCP frame (0x6E ^ 0x51) and of a reply (0x50).
constexpr uint8_t kSetSeed = 0x3F;
constexpr uint8_t kReplySeed = 0x50;

constexpr auto kRepeatWait = 10ms;
constexpr auto kAfterWrite = 80ms;

struct ReadAttempt {
  uint8_t checksum;
  std::chrono::milliseconds wait;
};
constexpr ReadAttempt kReadAttempts[] = {
    {kStandardChecksum, 50ms}, {kStandardChecksum, 160ms}, {kFallbackChecksum, 50ms}, {kFallbackChecksum, 160ms}};

Unexpected<PhysicalPanelError> refusedWith(PhysicalPanelFailure failure) {
  return Unexpected{PhysicalPanelError(std::move(failure))};
}

// The current and maximum power values of a Get VCP reply, or none for a
// reply that fails any check. Some monitors send 0 for the length byte's
// source address; it is read as 0x88 before the checks.
std::optional<std::pair<uint16_t, uint16_t>> powerReply(std::array<uint8_t, 11> reply) {
  if (reply[1] == 0) reply[1] = 0x88;
  if (reply[0] != 0x6E || reply[1] != 0x88 || reply[2] != 0x02 || reply[3] != 0x00 || reply[4] != kPowerModeCode) {
    return std::nullopt;
  }
  uint8_t sum = kReplySeed;
  for (size_t i = 0; i < 10; ++i) sum ^= reply[i];
  if (sum != reply[10]) return std::nullopt;
  const auto maximum = static_cast<uint16_t>(reply[6] << 8 | reply[7]);
  const auto current = static_cast<uint16_t>(reply[8] << 8 | reply[9]);
  if (maximum == 0 || current == 0 || current > maximum) return std::nullopt;
  return std::pair{current, maximum};
}

std::array<uint8_t, 6> powerFrame(PhysicalPanelPower value) {
  std::array<uint8_t, 6> frame = {0x84, 0x03, kPowerModeCode, 0x00, static_cast<uint8_t>(rawValue(value)), 0};
  uint8_t sum = kSetSeed;
  for (size_t i = 0; i < 5; ++i) sum ^= frame[i];
  frame[5] = sum;
  return frame;
}

DisplayPanelIdentity identityOf(const platform::DisplayFacts& facts) {
  return DisplayPanelIdentity(facts.vendor, facts.model, facts.serial);
}

}  // namespace

PhysicalPanelNativeTransport::Symbols PhysicalPanelNativeTransport::Symbols::resolve(platform::AvServices& library) {
  using Services = platform::AvServices;
  return {&library, library.loaded(Services::createSymbol), library.loaded(Services::copyEdidSymbol),
          library.loaded(Services::readI2CSymbol), library.loaded(Services::writeI2CSymbol)};
}

PhysicalPanelNativeTransport::PhysicalPanelNativeTransport(PhysicalPanelRequest request,
                                                           std::function<bool()> forwardLive,
                                                           RemotePhysicalPanelProvider::Environment environment,
                                                           Facilities facilities)
    : symbols_(Symbols::resolve(facilities.avServices ? *facilities.avServices : platform::AvServices::system())),
      request_(std::move(request)),
      forwardLive_(std::move(forwardLive)),
      environment_(std::move(environment)),
      powerAssertions_(facilities.powerAssertions ? *facilities.powerAssertions : platform::PowerAssertions::system()),
      sleep_(std::move(facilities.sleep)) {}

PhysicalPanelNativeTransport::PhysicalPanelNativeTransport(PhysicalPanelRequest request,
                                                           std::function<bool()> forwardLive,
                                                           RemotePhysicalPanelProvider::Environment environment)
    : PhysicalPanelNativeTransport(std::move(request), std::move(forwardLive), std::move(environment), Facilities()) {}

PhysicalPanelNativeTransport::~PhysicalPanelNativeTransport() { releaseIdleSystemSleep(); }

bool PhysicalPanelNativeTransport::sameSession(uint32_t userID, const std::string& sessionID,
                                               const std::string& epoch, uint32_t auditID, bool requireUnlocked) {
  const RemoteConsoleScope scope = environment_.console();
  if (userID != ::geteuid() || userID != scope.userID || sessionID.empty() || scope.sessionID != sessionID) {
    return false;
  }
  const bool sameAudit = scope.auditID && *scope.auditID == auditID;
  if (!requireUnlocked) return sameAudit && scope.permitsRecovery();
  return scope.permitsGUI() && scope.epoch == epoch && sameAudit &&
         RemotePhysicalPanelProvider::requireLocalProfile(request_, environment_).hasValue();
}

Expected<PhysicalPanelWorkState, PhysicalPanelError> PhysicalPanelNativeTransport::workState(const std::string& uuid) {
  const platform::Displays& displays = environment_.displaysOrSystem();
  const auto online = RemoteDisplayList::online(RemoteDisplayList::defaultMaximum,
                                                RemoteDisplayList::platformFetch(displays));
  if (!online) return refusedWith(Failure::workDisplayChanged());
  for (const uint32_t number : *online) {
    const auto facts = displays.facts(number);
    if (!facts || facts->uuid != uuid) continue;
    const auto mode = displays.currentMode(number);
    if (!facts->online || !facts->active || facts->asleep || facts->inMirrorSet || !mode) break;
    const std::string fingerprint =
        std::to_string(number) + ":" + numberText(facts->bounds.x) + ":" + numberText(facts->bounds.y) + ":" +
        numberText(facts->bounds.width) + ":" + numberText(facts->bounds.height) + ":" +
        numberText(facts->rotation) + ":" + std::to_string(mode->id) + ":" + std::to_string(mode->width) + ":" +
        std::to_string(mode->height) + ":" + std::to_string(mode->pixelWidth) + ":" +
        std::to_string(mode->pixelHeight) + ":" + numberText(mode->hz) + ":" + std::to_string(mode->ioFlags);
    return PhysicalPanelWorkState{uuid, fingerprint};
  }
  return refusedWith(Failure::workDisplayChanged());
}

Expected<PhysicalPanelInfo, PhysicalPanelError> PhysicalPanelNativeTransport::inspect(const std::string& uuid) {
  if (auto found = discover(); !found) return Unexpected{found.error()};
  auto panel = endpoint(uuid);
  if (!panel) return Unexpected{panel.error()};
  const auto value = read(*panel);
  if (!value) return Unexpected{value.error()};
  return PhysicalPanelInfo{true, true, value->first, value->second};
}

Expected<uint16_t, PhysicalPanelError> PhysicalPanelNativeTransport::power(const std::string& uuid) {
  auto panel = endpoint(uuid);
  if (!panel) return Unexpected{panel.error()};
  const auto value = read(*panel);
  if (!value) return Unexpected{value.error()};
  return value->first;
}

Expected<void, PhysicalPanelError> PhysicalPanelNativeTransport::setPower(const std::string& uuid,
                                                                         PhysicalPanelPower value) {
  const bool waking = value == PhysicalPanelPower::on;
  if (!waking) {
    if (!unlockedGate()) return refusedWith(Failure::sessionChanged());
    if (auto work = workState(request_.workDisplayUUID); !work) return Unexpected{work.error()};
  }
  const auto panel = endpoint(uuid);
  if (!panel) return Unexpected{panel.error()};
  if (!symbols_.write) return refusedWith(Failure::unsupported(uuid));
  // The console may have changed while the work display was read.
  if (!waking && !unlockedGate()) return refusedWith(Failure::sessionChanged());
  const auto frame = powerFrame(value);

  Expected<void, PhysicalPanelError> written;
  if (waking) {
    if (!recoveryGate()) return refusedWith(Failure::sessionChanged());
    written = writeFrame(*panel, frame);
  } else if (request_.qualification || request_.readOnly) {
    if (auto allowed = RemotePhysicalPanelProvider::requireForward(request_, environment_); !allowed) return allowed;
    if (!ownerPresent()) return refusedWith(Failure::cancelled());
    written = writeFrame(*panel, frame);
  } else {
    written = writeForwarded(*panel, frame);
  }
  if (!written) return written;
  wait(kAfterWrite);  // the monitor settles before anyone reads it back
  return {};
}

Expected<void, PhysicalPanelError> PhysicalPanelNativeTransport::preventIdleSystemSleep() {
  if (assertion_ != 0) return refusedWith(Failure::unsupported("idleSystemAssertion"));
  const auto id = powerAssertions_.create(platform::PowerAssertions::preventUserIdleSystemSleep,
                                          platform::PowerAssertions::levelOn, assertionName);
  if (!id || *id == 0) return refusedWith(Failure::unsupported("idleSystemAssertion"));
  assertion_ = *id;
  return {};
}

void PhysicalPanelNativeTransport::releaseIdleSystemSleep() {
  if (assertion_ == 0) return;
  powerAssertions_.release(assertion_);
  assertion_ = 0;
}

Expected<void, PhysicalPanelError> PhysicalPanelNativeTransport::discover() {
  const platform::Displays& displays = environment_.displaysOrSystem();
  const auto online = RemoteDisplayList::online(RemoteDisplayList::defaultMaximum,
                                                RemoteDisplayList::platformFetch(displays));
  if (!online) return refusedWith(Failure::workDisplayChanged());
  std::vector<platform::DisplayFacts> external;
  for (const uint32_t number : *online) {
    if (auto facts = displays.facts(number); facts && !facts->builtIn) external.push_back(std::move(*facts));
  }

  const auto walk = symbols_.create ? symbols_.library->externalServices() : platform::AvRegistryWalk{-1, {}};
  if (walk.status != 0) return refusedWith(Failure::unsupported("IOAV"));
  std::vector<std::pair<DisplayPanelIdentity, platform::AvService>> kept;
  for (const auto& entry : walk.entries) {
    if (!entry.location || !entry.location->is_string() || entry.location->get<std::string>() != "External") continue;
    auto service = symbols_.library->create(entry.entry);
    if (!service) continue;
    if (const auto identity = serviceIdentity(*service)) kept.emplace_back(*identity, std::move(*service));
  }

  endpoints_.clear();
  for (const auto& display : external) {
    if (!display.uuid) continue;
    const DisplayPanelIdentity identity = identityOf(display);
    const auto twins = std::count_if(external.begin(), external.end(),
                                     [&](const auto& other) { return identityOf(other) == identity; });
    const auto services = std::count_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == identity; });
    if (twins != 1 || services != 1) continue;
    const auto service = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == identity; });
    endpoints_.insert_or_assign(*display.uuid, Endpoint{display.number, *display.uuid, identity, service->second});
  }
  return {};
}

Expected<PhysicalPanelNativeTransport::Endpoint, PhysicalPanelError> PhysicalPanelNativeTransport::endpoint(
    const std::string& uuid) const {
  const auto unsupported = refusedWith(Failure::unsupported(uuid));
  const auto found = endpoints_.find(uuid);
  if (found == endpoints_.end()) return unsupported;
  const Endpoint& stored = found->second;
  const platform::Displays& displays = environment_.displaysOrSystem();
  const auto facts = displays.facts(stored.id);
  if (!facts || !facts->online || facts->uuid != uuid) return unsupported;
  if (identityOf(*facts) != stored.identity || facts->builtIn || facts->inMirrorSet) return unsupported;
  if (serviceIdentity(stored.service) != stored.identity) return unsupported;

  // Another monitor of the same identity would make the service ambiguous.
  const auto online = RemoteDisplayList::online(RemoteDisplayList::defaultMaximum,
                                                RemoteDisplayList::platformFetch(displays));
  if (!online) return refusedWith(Failure::workDisplayChanged());
  const auto twins = std::count_if(online->begin(), online->end(), [&](uint32_t number) {
    const auto other = displays.facts(number);
    return other && !other->builtIn && identityOf(*other) == stored.identity;
  });
  if (twins != 1) return unsupported;
  return stored;
}

Expected<std::pair<uint16_t, uint16_t>, PhysicalPanelError> PhysicalPanelNativeTransport::read(
    const Endpoint& endpoint) const {
  if (!symbols_.write || !symbols_.read) return refusedWith(Failure::unsupported(endpoint.uuid));
  platform::AvServices& library = *symbols_.library;
  for (const ReadAttempt& attempt : kReadAttempts) {
    const std::array<uint8_t, 4> frame = {0x82, 0x01, kPowerModeCode, attempt.checksum};
    if (library.writeI2C(endpoint.service, kDdcChip, kDdcRequestAddress, frame) != 0) continue;
    wait(kRepeatWait);
    if (library.writeI2C(endpoint.service, kDdcChip, kDdcRequestAddress, frame) != 0) continue;
    wait(attempt.wait);
    std::array<uint8_t, 11> reply{};
    if (library.readI2C(endpoint.service, kDdcChip, kDdcReplyOffset, reply) != 0) continue;
    if (const auto value = powerReply(reply)) return *value;
  }
  return refusedWith(Failure::readback(endpoint.uuid));
}

std::optional<DisplayPanelIdentity> PhysicalPanelNativeTransport::serviceIdentity(
    const platform::AvService& service) const {
  if (!symbols_.edid) return std::nullopt;
  std::vector<uint8_t> edid;
  if (symbols_.library->edid(service, edid) != 0 || edid.empty()) return std::nullopt;
  const auto metadata = DisplayPanelMetadata::edid(edid);
  if (!metadata) return std::nullopt;
  return metadata->identity;
}

bool PhysicalPanelNativeTransport::unlockedGate() {
  return sameSession(request_.userID, request_.sessionID, request_.sessionEpoch, request_.auditID, true) &&
         environment_.trusts(environment_.parent());
}

bool PhysicalPanelNativeTransport::recoveryGate() {
  return sameSession(request_.userID, request_.sessionID, request_.sessionEpoch, request_.auditID, false);
}

bool PhysicalPanelNativeTransport::ownerPresent() const {
  return forwardLive_ && forwardLive_() && platform::wallSeconds(environment_.clockOrSystem()) < request_.expiresAt;
}

Expected<void, PhysicalPanelError> PhysicalPanelNativeTransport::writeForwarded(const Endpoint& endpoint,
                                                                               std::span<const uint8_t> frame) {
  const auto& forward = request_.forwardAuthorization;
  if (!forward || forward->permit.size() > RemotePhysicalPanelProvider::maximumFileSize) {
    return refusedWith(Failure::cancelled());
  }
  const auto permit = RemotePhysicalPanelProvider::decodeDocument<RemoteNativePermit>(
      forward->permit, RemotePhysicalPanelProvider::maximumFileSize);
  if (!permit) return Unexpected{permit.error()};
  if (!permit->profileGuard) return refusedWith(Failure::cancelled());
  // Held from the check to the end of the write: the desk store cannot
  // change what the permit was approved against in between.
  const auto guard = permit->profileGuard->acquire(environment_.directory.string());
  if (!guard) return Unexpected{PhysicalPanelError(guard.error())};
  if (auto allowed = RemotePhysicalPanelProvider::requireForward(request_, environment_); !allowed) return allowed;
  if (!ownerPresent()) return refusedWith(Failure::cancelled());
  return writeFrame(endpoint, frame);
}

Expected<void, PhysicalPanelError> PhysicalPanelNativeTransport::writeFrame(const Endpoint& endpoint,
                                                                           std::span<const uint8_t> frame) {
  if (symbols_.library->writeI2C(endpoint.service, kDdcChip, kDdcRequestAddress, frame) != 0) {
    return refusedWith(Failure::readback(endpoint.uuid));
  }
  return {};
}

void PhysicalPanelNativeTransport::wait(std::chrono::milliseconds span) const {
  if (sleep_) {
    sleep_(span);
  } else {
    std::this_thread::sleep_for(span);
  }
}

}  // namespace tw
