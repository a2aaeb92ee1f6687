#include "platform/sim/state/display_table.hpp"

#include <QString>
#include <algorithm>
#include <charconv>
#include <set>

#include "platform/sim/state/process_owner.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

bool overlap(const DisplayBounds& a, const DisplayBounds& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool atOrigin(const SimDisplay& d) { return d.x == 0 && d.y == 0; }

const SimDisplay* withUuid(const std::vector<SimDisplay>& displays, const std::string& uuid) {
  for (const auto& d : displays) {
    if (d.uuid == uuid) return &d;
  }
  return nullptr;
}

std::string label(const SimDisplay& d) { return "display " + std::to_string(d.number); }

Expected<void> checkModes(const SimDisplay& d) {
  std::set<uint32_t> ids;
  for (const auto& mode : d.modes) {
    if (!ids.insert(mode.id).second) return Unexpected{label(d) + ": mode " + std::to_string(mode.id) + " twice"};
  }
  if (d.currentMode && d.current() == nullptr) {
    return Unexpected{label(d) + ": current mode " + std::to_string(*d.currentMode) + " is not one of its modes"};
  }
  return {};
}

Expected<void> checkArrangement(const std::vector<SimDisplay>& displays) {
  std::vector<const SimDisplay*> arranged;
  for (const auto& d : displays) {
    if (d.arranged()) arranged.push_back(&d);
    if (!d.mirrorOf) continue;
    const SimDisplay* source = withUuid(displays, *d.mirrorOf);
    if (source == nullptr || !source->active || source->mirrorOf || source == &d) {
      return Unexpected{label(d) + ": its mirror source must be another active display that mirrors nothing"};
    }
  }
  const auto atZero = std::count_if(arranged.begin(), arranged.end(), [](auto* d) { return atOrigin(*d); });
  if (!arranged.empty() && atZero != 1) {
    return Unexpected{std::string("exactly one active, unmirrored display must sit at (0, 0)")};
  }
  for (size_t i = 0; i < arranged.size(); ++i) {
    for (size_t j = i + 1; j < arranged.size(); ++j) {
      if (overlap(arranged[i]->bounds(), arranged[j]->bounds())) {
        return Unexpected{label(*arranged[i]) + " and " + label(*arranged[j]) + " overlap"};
      }
    }
  }
  return {};
}

void setOrigin(json::Json& entry, int64_t x, int64_t y) { entry["origin"] = json::Json::array({x, y}); }

// The "virtual" record of a display entry; null for a display of the hardware.
const json::Json& virtualRecordOf(const json::Json& entry) {
  static const json::Json none;
  const auto found = entry.find("virtual");
  return found != entry.end() && found->is_object() ? *found : none;
}

bool virtualOwnerRuns(const json::Json& record) {
  return recordOwnerAlive({{"pid", record.value("ownerPid", json::Json())},
                           {"start", record.value("ownerStart", json::Json())}});
}

// Whether a virtual display made at `createdAt` (seconds of uptime) with a
// delay of `appearAfterMs` shows at `uptimeNs`.
bool virtualDisplayDue(const json::Json& record, int64_t uptimeNs) {
  const auto delay = countOf(record.value("appearAfterMs", json::Json(0))).value_or(0);
  if (delay == 0) return true;
  const auto created = record.value("createdAt", json::Json(0.0));
  if (!created.is_number()) return true;
  const double dueNs = created.get<double>() * 1e9 + static_cast<double>(delay) * 1e6;
  return static_cast<double>(uptimeNs) >= dueNs;
}

}  // namespace

Expected<std::vector<SimDisplay>> decodeDisplays(const json::Json& document, const char* list) {
  const auto entries = document.find(list);
  if (entries == document.end() || !entries->is_array()) {
    return Unexpected{std::string("displays.json: ") + list + " must be an array"};
  }
  std::vector<SimDisplay> out;
  for (size_t i = 0; i < entries->size(); ++i) {
    try {
      out.push_back(SimDisplay::fromJson((*entries)[i]));
    } catch (const json::DecodeError& e) {
      return Unexpected{std::string("displays.json: ") + list + "[" + std::to_string(i) + "]." + e.what()};
    }
  }
  return out;
}

const SimDisplay* mainDisplay(const std::vector<SimDisplay>& displays) {
  for (const auto& d : displays) {
    if (d.arranged() && atOrigin(d)) return &d;
  }
  return nullptr;
}

Expected<void> checkDisplayInvariants(const json::Json& document) {
  auto connected = decodeDisplays(document, "displays");
  if (!connected) return Unexpected{connected.error()};
  auto unplugged = decodeDisplays(document, "unplugged");
  if (!unplugged) return Unexpected{unplugged.error()};

  std::set<uint32_t> numbers;
  std::set<std::string> uuids;
  uint32_t highest = 0;
  for (const auto* list : {&*connected, &*unplugged}) {
    for (const auto& d : *list) {
      if (!numbers.insert(d.number).second)
        return Unexpected{"two displays have the number " + std::to_string(d.number)};
      if (d.uuid && !uuids.insert(*d.uuid).second) return Unexpected{"two displays have the UUID " + *d.uuid};
      if (auto modes = checkModes(d); !modes) return modes;
      highest = std::max(highest, d.number);
    }
  }
  const auto next = document.find("nextNumber");
  if (next == document.end() || countOf(*next).value_or(0) <= highest) {
    return Unexpected{std::string("displays.json: nextNumber must exceed every display number")};
  }
  return checkArrangement(*connected);
}

Expected<void> settleArrangement(json::Json& document, std::optional<uint32_t> changed) {
  auto decoded = decodeDisplays(document);
  if (!decoded) return Unexpected{decoded.error()};
  auto& displays = *decoded;
  auto& entries = document["displays"];

  // Mirrors of a source that is gone, inactive or itself mirrored stop
  // mirroring where they are, and are placed like any other display below.
  for (size_t i = 0; i < displays.size(); ++i) {
    if (!displays[i].mirrorOf) continue;
    const SimDisplay* source = withUuid(displays, *displays[i].mirrorOf);
    if (source == nullptr || !source->active || source->mirrorOf) {
      displays[i].mirrorOf.reset();
      entries[i]["mirrorOf"] = nullptr;
    }
  }

  std::vector<SimDisplay*> arranged;
  for (auto& d : displays) {
    if (d.arranged()) arranged.push_back(&d);
  }
  if (arranged.empty()) return {};
  if (mainDisplay(displays) == nullptr) {
    auto anchor = std::find_if(arranged.begin(), arranged.end(), [](auto* d) { return d->builtIn; });
    if (anchor == arranged.end()) anchor = arranged.begin();
    const int64_t dx = (*anchor)->x;
    const int64_t dy = (*anchor)->y;
    for (auto* d : arranged) {
      d->x -= dx;
      d->y -= dy;
    }
  }

  // The main display stays; every other display that overlaps one already
  // settled moves to the right of all the others. The changed display
  // settles last, so it is the one that moves.
  const bool otherAtOrigin =
      std::any_of(arranged.begin(), arranged.end(), [&](auto* d) { return atOrigin(*d) && d->number != changed; });
  std::stable_partition(arranged.begin(), arranged.end(), [&](auto* d) { return d->number != changed; });
  std::stable_partition(arranged.begin(), arranged.end(),
                        [&](auto* d) { return atOrigin(*d) && (d->number != changed || !otherAtOrigin); });
  for (auto it = arranged.begin() + 1; it != arranged.end(); ++it) {
    SimDisplay* d = *it;
    const bool clashes =
        std::any_of(arranged.begin(), it, [&](auto* settled) { return overlap(d->bounds(), settled->bounds()); });
    if (!clashes) continue;
    double right = 0;
    for (auto* other : arranged) {
      if (other != d) right = std::max(right, other->bounds().x + other->bounds().width);
    }
    d->x = static_cast<int64_t>(right);
    d->y = 0;
  }

  for (size_t i = 0; i < displays.size(); ++i) {
    auto& d = displays[i];
    if (const SimDisplay* source = d.mirrorOf ? withUuid(displays, *d.mirrorOf) : nullptr) {
      d.x = source->x;
      d.y = source->y;
    }
    setOrigin(entries[i], d.x, d.y);
  }
  return {};
}

std::optional<size_t> findDisplay(const json::Json& document, std::string_view id, const char* list) {
  const auto entries = document.find(list);
  if (entries == document.end() || !entries->is_array()) return std::nullopt;
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
  const bool byNumber = error == std::errc() && end == id.data() + id.size();
  const QString wanted = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
  for (size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    if (byNumber && entry.value("number", json::Json()) == number) return i;
    const auto uuid = entry.find("uuid");
    if (!byNumber && uuid != entry.end() && uuid->is_string() &&
        QString::fromStdString(uuid->get<std::string>()).compare(wanted, Qt::CaseInsensitive) == 0) {
      return i;
    }
  }
  return std::nullopt;
}

int64_t arrangementRightEdge(const json::Json& document) {
  auto displays = decodeDisplays(document);
  int64_t right = 0;
  if (!displays) return right;
  for (const auto& d : *displays) {
    if (d.arranged()) right = std::max(right, static_cast<int64_t>(d.bounds().x + d.bounds().width));
  }
  return right;
}

void insertDisplayByNumber(json::Json& list, json::Json entry) {
  auto at = list.begin();
  while (at != list.end() && (*at).value("number", uint64_t{0}) < entry.value("number", uint64_t{0})) ++at;
  list.insert(at, std::move(entry));
}

bool dropEndedVirtualDisplays(json::Json& document) {
  const auto entries = document.find("displays");
  if (entries == document.end() || !entries->is_array()) return false;
  auto& list = entries->get_ref<json::Json::array_t&>();
  const auto ended = std::remove_if(list.begin(), list.end(), [](const json::Json& entry) {
    const json::Json& record = virtualRecordOf(entry);
    return !record.is_null() && !virtualOwnerRuns(record);
  });
  if (ended == list.end()) return false;
  list.erase(ended, list.end());
  return true;
}

namespace {

bool listsVirtualDisplays(const json::Json& document) {
  const auto entries = document.find("displays");
  if (entries == document.end() || !entries->is_array()) return false;
  return std::any_of(entries->begin(), entries->end(),
                     [](const json::Json& entry) { return !virtualRecordOf(entry).is_null(); });
}

}  // namespace

Expected<std::shared_ptr<const json::Json>> readSharedDisplaySystem(const SimHome& home) {
  auto shared = readSharedStateFile(home.path("displays.json"));
  if (!shared || !listsVirtualDisplays(**shared)) return shared;
  auto document = readDisplaySystem(home);
  if (!document) return Unexpected{document.error()};
  return std::make_shared<const json::Json>(std::move(*document));
}

Expected<json::Json> readDisplaySystem(const SimHome& home) {
  auto document = readStateFile(home.path("displays.json"));
  if (!document) return document;
  dropEndedVirtualDisplays(*document);
  const auto entries = document->find("displays");
  if (entries == document->end() || !entries->is_array()) return document;
  std::optional<int64_t> uptimeNs;  // read only when a virtual display waits for it
  for (auto& entry : *entries) {
    const json::Json& record = virtualRecordOf(entry);
    if (record.is_null()) continue;
    if (!uptimeNs) uptimeNs = SimClock(home).uptime().count();
    if (!virtualDisplayDue(record, *uptimeNs)) {
      entry["online"] = false;
      entry["active"] = false;
    }
  }
  return document;
}

std::optional<std::string> onlineDisplayUuid(const SimHome& home, uint32_t number) {
  auto document = readDisplaySystem(home);
  if (!document) return std::nullopt;
  auto displays = decodeDisplays(*document);
  if (!displays) return std::nullopt;
  for (const auto& display : *displays) {
    if (display.number == number && display.online) return display.uuid;
  }
  return std::nullopt;
}

}  // namespace tw::platform::sim
