#include "platform/sim/input/sim_event_taps.hpp"

#include <unistd.h>

#include <mutex>

#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/input/sim_input.hpp"

namespace tw::platform::sim {

namespace {

class SimEventTap final : public EventTap {
 public:
  SimEventTap(SimHome home, std::string id, std::string path, UniqueFd socket)
      : home_(std::move(home)), id_(std::move(id)), path_(std::move(path)), socket_(std::move(socket)) {}
  ~SimEventTap() override {
    invalidate();
    ::unlink(path_.c_str());
  }

  std::optional<int> source() override {
    if (consultApiFault(home_, "api:eventTaps.source", {}).failedStatus) return std::nullopt;
    std::lock_guard guard(lock_);
    if (!socket_) return std::nullopt;
    return socket_.get();
  }

  void answer(const TapEvent& event, bool swallow) override {
    if (event.answerTo.empty()) return;
    (void)sendInputDatagram(event.answerTo, {{"sequence", event.sequence}, {"verdict", swallow ? "swallow" : "pass"}});
  }

  void answerChanged(const TapEvent& event, const TapEvent& changed) override {
    if (event.answerTo.empty()) return;
    (void)sendInputDatagram(event.answerTo,
                            {{"sequence", event.sequence},
                             {"verdict", "modified"},
                             {"event", {{"type", changed.type}, {"x", changed.locationX}, {"y", changed.locationY}}}});
  }

  void enable() override {
    {
      std::lock_guard guard(lock_);
      if (invalidated_) return;
    }
    enableInputTap(home_, id_);
  }

  std::vector<TapEvent> take() override {
    std::vector<TapEvent> events;
    std::lock_guard guard(lock_);
    if (!socket_) return events;
    while (const auto message = receiveInputDatagram(socket_.get())) {
      if (message->contains("type")) events.push_back(tapEventFrom(*message));
    }
    return events;
  }

  void invalidate() override {
    {
      std::lock_guard guard(lock_);
      if (invalidated_) return;
      invalidated_ = true;
    }
    // The socket stays open until the tap goes, so that a thread still
    // polling it never sees its number reused; nothing reaches it any more.
    withdrawInputRegistration(home_, "taps", id_);
  }

 private:
  SimHome home_;
  std::string id_;
  std::string path_;
  std::mutex lock_;
  UniqueFd socket_;
  bool invalidated_ = false;
};

double numberOf(const json::Json& message, const char* name) {
  const auto found = message.find(name);
  return found != message.end() && found->is_number() ? found->get<double>() : 0.0;
}

int64_t integerOf(const json::Json& message, const char* name) {
  const auto found = message.find(name);
  return found != message.end() && found->is_number_integer() ? found->get<int64_t>() : 0;
}

}  // namespace

TapEvent tapEventFrom(const json::Json& message) {
  TapEvent event;
  event.type = static_cast<uint32_t>(integerOf(message, "type"));
  event.sourcePid = integerOf(message, "sourcePid");
  // Injected input carries none: it comes from the hardware.
  if (message.contains("sourceState")) event.sourceStateID = integerOf(message, "sourceState");
  event.autorepeat = message.value("autorepeat", false);
  event.mouseDeltaX = numberOf(message, "deltaX");
  event.mouseDeltaY = numberOf(message, "deltaY");
  event.scrollPointDelta1 = numberOf(message, "scrollPoint1");
  event.scrollPointDelta2 = numberOf(message, "scrollPoint2");
  event.scrollLineDelta1 = numberOf(message, "scrollLine1");
  event.scrollLineDelta2 = numberOf(message, "scrollLine2");
  event.flags = static_cast<uint64_t>(integerOf(message, "flags"));
  event.subtype = integerOf(message, "subtype");
  event.data1 = integerOf(message, "data1");
  event.userData = integerOf(message, "userData");
  event.keyCode = integerOf(message, "keyCode");
  event.mouseButton = integerOf(message, "button");
  event.locationX = numberOf(message, "x");
  event.locationY = numberOf(message, "y");
  event.answerTo = message.value("answerTo", std::string());
  event.sequence = message.value("sequence", uint64_t{0});
  return event;
}

namespace {

std::unique_ptr<EventTap> registeredTap(const SimHome& home, TapLocation location, TapPlacement placement,
                                        bool listenOnly, uint64_t mask) {
  if (consultApiFault(home, "api:eventTaps.create", {}).failedStatus) return nullptr;
  char maskText[32];
  std::snprintf(maskText, sizeof(maskText), "0x%llX", static_cast<unsigned long long>(mask));
  auto registration = registerInputListener(home, "taps", "tap",
                                            {{"location", location == TapLocation::hid ? "hid" : "session"},
                                             {"placement", placement == TapPlacement::headInsert ? "head" : "tail"},
                                             {"listenOnly", listenOnly},
                                             {"mask", maskText},
                                             {"enabled", true},
                                             {"disabledBy", nullptr}});
  if (!registration) return nullptr;
  return std::make_unique<SimEventTap>(home, registration->id, registration->path, std::move(registration->socket));
}

}  // namespace

std::unique_ptr<EventTap> SimEventTaps::create(const std::string& bundleID, TapLocation location,
                                               TapPlacement placement, bool listenOnly, uint64_t mask) {
  if (!home_ || !home_->folderExists()) return nullptr;
  SimPermissions permissions(home_);
  const bool allowed = listenOnly ? permissions.listenAccess(bundleID) == ListenAccess::granted
                                  : permissions.accessibilityTrusted(bundleID, false);
  if (!allowed) return nullptr;
  return registeredTap(*home_, location, placement, listenOnly, mask);
}

uint64_t SimEventTaps::modifierFlags() {
  if (!home_) return 0;
  const auto modifiers = readInput(*home_).value("modifiers", json::Json(0));
  return modifiers.is_number_unsigned() ? modifiers.get<uint64_t>() : 0;
}

bool SimEventTaps::buttonDown(int button) {
  return home_ && heldInInput(readInput(*home_), "heldButtons", button);
}

bool SimEventTaps::keyDown(int keyCode) { return home_ && heldInInput(readInput(*home_), "heldKeys", keyCode); }

}  // namespace tw::platform::sim

namespace tw::platform {

EventTaps& EventTaps::system() {
  static sim::SimEventTaps facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
