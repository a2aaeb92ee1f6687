#include "platform/sim/displays/sim_displays.hpp"

#include <algorithm>

#include "platform/sim/displays/sim_panels.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/services/sim_languages.hpp"
#include "platform/sim/state/display_factory.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

constexpr int32_t kCallFailed = 1000;

// The displays as the display system lists them: a monitor that drops out
// of the list while it sleeps (panels.json) is offline until it is on again,
// and the built-in panel is named in the user's language.
Expected<std::vector<SimDisplay>> readDisplays(const SimHome& home) {
  auto document = readSharedDisplaySystem(home);
  if (!document) return Unexpected{document.error()};
  auto displays = decodeDisplays(**document);
  if (!displays) return displays;
  const auto languages = SimLanguages(home).current().value_or(std::vector<std::string>{});
  for (auto& d : *displays) {
    if (d.name) d.name = displayNameIn(*d.name, languages);
  }
  const auto panels = readSharedStateFile(home.path("panels.json"));
  if (!panels) return displays;
  for (auto& d : *displays) {
    if (d.uuid && droppedAsleep(panelOf(**panels, *d.uuid))) d.online = d.active = false;
  }
  return displays;
}

const SimDisplay* withNumber(const std::vector<SimDisplay>& displays, uint32_t number) {
  for (const auto& d : displays) {
    if (d.number == number) return &d;
  }
  return nullptr;
}

// One read of the display state as a call sees it: the displays, unless the
// file cannot be read or a fault staged for the call makes it fail.
struct DisplayRead {
  Expected<std::vector<SimDisplay>> displays;
  std::optional<int32_t> failedStatus;  // set when the call fails

  const SimDisplay* display(uint32_t number) const {
    return failedStatus ? nullptr : withNumber(*displays, number);
  }
};

// Every call consults the faults staged for its target, "api:displays.<call>",
// and consumes the first that matches. A rule may name the display by
// "number" or "uuid". Effects: "delayMs" waits (real time) and then lets the
// call answer, unless the rule also has "status" (the listing's status),
// "error" or "absent", which make the call fail. A faults file that cannot be
// read fails the call as well.
DisplayRead readFor(const SimHome& home, std::string_view call, std::optional<uint32_t> number = std::nullopt) {
  DisplayRead read{readDisplays(home), std::nullopt};
  FaultSubject subject;
  if (number) {
    subject.fields["number"] = std::to_string(*number);
    const SimDisplay* d = read.displays ? withNumber(*read.displays, *number) : nullptr;
    if (d != nullptr && d->uuid) subject.fields["uuid"] = *d->uuid;
  }
  read.failedStatus = consultApiFault(home, "api:displays." + std::string(call), subject).failedStatus;
  if (!read.displays && !read.failedStatus) read.failedStatus = kCallFailed;
  return read;
}

DisplayListing listing(const SimHome& home, bool activeOnly) {
  const auto read = readFor(home, activeOnly ? "active" : "online");
  if (read.failedStatus) return {*read.failedStatus, {}};
  DisplayListing out;
  for (const auto& d : *read.displays) {
    if (d.online && (!activeOnly || d.active)) out.numbers.push_back(d.number);
  }
  return out;
}

}  // namespace

DisplayListing SimDisplays::online() const { return listing(home_, false); }

DisplayListing SimDisplays::active() const { return listing(home_, true); }

std::optional<DisplayFacts> SimDisplays::facts(uint32_t number) const {
  const auto read = readFor(home_, "facts", number);
  const SimDisplay* d = read.display(number);
  if (d == nullptr) return std::nullopt;
  const auto& displays = read.displays;
  DisplayFacts facts;
  facts.number = d->number;
  facts.uuid = d->uuid;
  facts.online = d->online;
  facts.active = d->active;
  facts.asleep = d->asleep;
  facts.builtIn = d->builtIn;
  facts.main = d == mainDisplay(*displays);
  facts.vendor = d->vendor;
  facts.model = d->model;
  facts.serial = d->serial;
  facts.widthMM = d->widthMM;
  facts.heightMM = d->heightMM;
  facts.bounds = d->bounds();
  facts.rotation = d->rotation;
  facts.name = d->name;
  for (const auto& other : *displays) {
    if (d->mirrorOf && other.uuid == d->mirrorOf) facts.mirrorOf = other.number;
    if (other.mirrorOf && other.mirrorOf == d->uuid) facts.inMirrorSet = true;
  }
  facts.inMirrorSet = facts.inMirrorSet || facts.mirrorOf.has_value();
  return facts;
}

std::vector<DisplayMode> SimDisplays::modes(uint32_t number, bool includeLowResolutionDuplicates) const {
  const auto read = readFor(home_, "modes", number);
  const SimDisplay* d = read.display(number);
  if (d == nullptr) return {};
  std::vector<DisplayMode> out;
  for (const auto& mode : d->modes) {
    if (includeLowResolutionDuplicates || !mode.lowResDuplicate) out.push_back(mode);
  }
  return out;
}

std::optional<DisplayMode> SimDisplays::currentMode(uint32_t number) const {
  const auto read = readFor(home_, "currentMode", number);
  const SimDisplay* d = read.display(number);
  if (d == nullptr || d->current() == nullptr) return std::nullopt;
  return *d->current();
}

std::vector<RegistryService> SimDisplays::registry(uint32_t number) const {
  const auto read = readFor(home_, "registry", number);
  const SimDisplay* d = read.display(number);
  if (d == nullptr) return {};
  return d->registry;
}

namespace {

// One of a screen's insets in points; 0 when absent, not a number or negative.
double insetOf(const json::Json& screen, const char* key) {
  const auto value = screen.value(key, json::Json());
  return value.is_number() ? std::max(0.0, value.get<double>()) : 0.0;
}

}  // namespace

std::vector<ScreenEntry> SimDisplays::screens() const {
  const auto read = readFor(home_, "screens");
  if (read.failedStatus) return {};
  auto document = readDisplaySystem(home_);
  const SimDisplay* main = mainDisplay(*read.displays);
  std::vector<const SimDisplay*> shown;
  for (const auto& d : *read.displays) {
    if (d.online && d.active && !d.mirrorOf) shown.push_back(&d);
  }
  std::stable_sort(shown.begin(), shown.end(), [&](const SimDisplay* a, const SimDisplay* b) {
    if ((a == main) != (b == main)) return a == main;
    return a->number < b->number;
  });
  std::vector<ScreenEntry> screens;
  for (const SimDisplay* d : shown) {
    std::string numberKey = "uint";
    double menuBar = 0;
    double dockInset = 0;
    double safeAreaTop = 0;
    if (document) {
      for (const auto& entry : (*document)["displays"]) {
        if (entry.value("number", json::Json()) != d->number) continue;
        const auto screen = entry.value("screen", json::Json::object());
        if (!screen.is_object()) continue;
        if (screen.value("numberKey", json::Json()).is_string()) numberKey = screen["numberKey"].get<std::string>();
        menuBar = insetOf(screen, "menuBar");
        dockInset = insetOf(screen, "dockInset");
        safeAreaTop = insetOf(screen, "safeAreaTop");
      }
    }
    const DisplayBounds bounds = d->bounds();
    const double mainHeight = main != nullptr ? main->bounds().height : 0;
    ScreenEntry entry{std::nullopt, d->name,
                      DisplayBounds{bounds.x, mainHeight - bounds.y - bounds.height, bounds.width, bounds.height}};
    const DisplayBounds& frame = entry.frame;
    entry.visibleFrame = DisplayBounds{frame.x, frame.y + dockInset, frame.width,
                                       std::max(0.0, frame.height - menuBar - dockInset)};
    entry.safeAreaTop = safeAreaTop;
    if (numberKey == "uint") entry.number = json::Json(d->number);
    if (numberKey == "string") entry.number = json::Json(std::to_string(d->number));
    screens.push_back(std::move(entry));
  }
  return screens;
}

std::optional<ScreenPoint> SimDisplays::pointer() const {
  const auto displays = readDisplays(home_);
  if (!displays) return std::nullopt;
  const SimDisplay* main = mainDisplay(*displays);
  const double mainHeight = main != nullptr ? main->bounds().height : 0;
  const json::Json pointer = readInput(home_).value("pointer", json::Json::object());
  if (!pointer.is_object()) return std::nullopt;
  return ScreenPoint{pointer.value("x", 0.0), mainHeight - pointer.value("y", 0.0)};
}

}  // namespace tw::platform::sim

namespace tw::platform {

const Displays& Displays::system() {
  // Without a usable HOME there is no Mac: its missing files fail every call.
  static const sim::SimDisplays displays(sim::SimHome::ofThisProcess().value_or(sim::SimHome("/nonexistent")));
  return displays;
}

}  // namespace tw::platform
