#include "platform/sim/sim_displays.hpp"

#include "platform/sim/display_table.hpp"
#include "platform/sim/state_file.hpp"

namespace tw::platform::sim {

namespace {

constexpr int32_t kCallFailed = 1000;

Expected<std::vector<SimDisplay>> readDisplays(const SimHome& home) {
  auto document = readStateFile(home.path("displays.json"));
  if (!document) return Unexpected{document.error()};
  return decodeDisplays(*document);
}

const SimDisplay* withNumber(const std::vector<SimDisplay>& displays, uint32_t number) {
  for (const auto& d : displays) {
    if (d.number == number) return &d;
  }
  return nullptr;
}

DisplayListing listing(const SimHome& home, bool activeOnly) {
  auto displays = readDisplays(home);
  if (!displays) return {kCallFailed, {}};
  DisplayListing out;
  for (const auto& d : *displays) {
    if (d.online && (!activeOnly || d.active)) out.numbers.push_back(d.number);
  }
  return out;
}

}  // namespace

DisplayListing SimDisplays::online() const { return listing(home_, false); }

DisplayListing SimDisplays::active() const { return listing(home_, true); }

std::optional<DisplayFacts> SimDisplays::facts(uint32_t number) const {
  auto displays = readDisplays(home_);
  if (!displays) return std::nullopt;
  const SimDisplay* d = withNumber(*displays, number);
  if (d == nullptr) return std::nullopt;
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
  auto displays = readDisplays(home_);
  if (!displays) return {};
  const SimDisplay* d = withNumber(*displays, number);
  if (d == nullptr) return {};
  std::vector<DisplayMode> out;
  for (const auto& mode : d->modes) {
    if (includeLowResolutionDuplicates || !mode.lowResDuplicate) out.push_back(mode);
  }
  return out;
}

std::optional<DisplayMode> SimDisplays::currentMode(uint32_t number) const {
  auto displays = readDisplays(home_);
  if (!displays) return std::nullopt;
  const SimDisplay* d = withNumber(*displays, number);
  if (d == nullptr || d->current() == nullptr) return std::nullopt;
  return *d->current();
}

std::vector<RegistryService> SimDisplays::registry(uint32_t number) const {
  auto displays = readDisplays(home_);
  if (!displays) return {};
  const SimDisplay* d = withNumber(*displays, number);
  if (d == nullptr) return {};
  return d->registry;
}

}  // namespace tw::platform::sim
