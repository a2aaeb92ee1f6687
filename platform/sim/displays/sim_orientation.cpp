#include "platform/sim/displays/sim_orientation.hpp"

#include <time.h>

#include <cerrno>

#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

void pauseOrientationPoll() {
  struct timespec left {
    0, static_cast<long>(Orientation::pollInterval.count())
  };
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool orientationAngle(int32_t degrees) { return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270; }

// The UUID of the online display `number`; none when it is gone.
std::optional<std::string> orientationDisplayUuid(const std::vector<SimDisplay>& displays, uint32_t number) {
  for (const auto& display : displays) {
    if (display.number == number && display.online && display.uuid) return display.uuid;
  }
  return std::nullopt;
}

bool sameOrientationUuid(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Display `number`'s next mode whose size differs from the current one, so
// that its resolution visibly changes.
void shiftNeighbourMode(json::Json& document, uint32_t number) {
  const auto index = findDisplay(document, std::to_string(number));
  if (!index) return;
  json::Json& entry = document["displays"][*index];
  const SimDisplay display = SimDisplay::fromJson(entry);
  const DisplayMode* current = display.current();
  if (!current) return;
  for (const auto& mode : display.modes) {
    if (mode.width != current->width || mode.height != current->height) {
      entry["currentMode"] = mode.id;
      return;
    }
  }
}

}  // namespace

SimOrientation::SimOrientation(std::optional<SimHome> home, const Clock& clock, std::function<void()> pause)
    : home_(std::move(home)), clock_(clock), pause_(pause ? std::move(pause) : pauseOrientationPoll) {}

std::optional<int32_t> SimOrientation::rotationOf(uint32_t number) const {
  auto document = readDisplaySystem(*home_);
  if (!document) return std::nullopt;
  auto displays = decodeDisplays(*document);
  if (!displays) return std::nullopt;
  for (const auto& display : *displays) {
    if (display.number == number && display.online) return display.rotation;
  }
  return std::nullopt;
}

int32_t SimOrientation::setOrientation(uint32_t number, const std::string& uuid, int32_t degrees,
                                       const Admission& admission) {
  if (number == 0 || uuid.empty() || !orientationAngle(degrees)) return badArgument;
  if (!home_) return noFramework;
  FaultSubject subject;
  subject.fields["number"] = std::to_string(number);
  subject.fields["uuid"] = uuid;
  const ApiFault fault = consultApiFault(*home_, "api:orientation.set", subject);
  if (fault.failedStatus) return *fault.failedStatus == 1000 ? noFramework : *fault.failedStatus;

  {
    auto document = readDisplaySystem(*home_);
    if (!document) return noSuchDisplay;
    auto displays = decodeDisplays(*document);
    if (!displays) return noSuchDisplay;
    const auto actual = orientationDisplayUuid(*displays, number);
    if (!actual || !sameOrientationUuid(*actual, uuid)) return noSuchDisplay;
  }
  if (admission && admission() != 0) return refused;

  const bool neverApplied = fault.value && fault.value->is_object() && fault.value->value("applied", true) == false;
  if (!neverApplied) {
    auto transaction = Transaction::begin(*home_);
    if (!transaction) return systemRaised;
    auto document = transaction->edit("displays");
    if (!document) return systemRaised;
    const auto index = findDisplay(**document, std::to_string(number));
    if (!index) return noSuchDisplay;
    (**document)["displays"][*index]["rotation"] = degrees;
    if (fault.value && fault.value->is_object()) {
      if (const auto shift = countOf(fault.value->value("shift", json::Json())); shift && *shift <= UINT32_MAX) {
        try {
          shiftNeighbourMode(**document, static_cast<uint32_t>(*shift));
        } catch (const json::DecodeError&) {
          return systemRaised;
        }
      }
    }
    if (!settleArrangement(**document, number)) return systemRaised;
    if (!transaction->commit()) return systemRaised;
  }
  return waitForOrientation([&] { return rotationOf(number); }, degrees, clock_, pause_);
}

}  // namespace tw::platform::sim

namespace tw::platform {

std::unique_ptr<Orientation> Orientation::system() {
  return std::make_unique<sim::SimOrientation>(sim::SimHome::ofThisProcess(), Clock::system());
}

}  // namespace tw::platform
