#include "platform/sim/state/desk_frames.hpp"

#include <QString>
#include <chrono>
#include <deque>
#include <map>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/sim_desk.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

struct PublishedDisplay {
  std::string uuid;
  DisplayBounds frame;
};
using PublishedDisplays = std::vector<PublishedDisplay>;

json::Json publishedDocument(const std::vector<SimDisplay>& displays) {
  json::Json list = json::Json::array();
  for (const auto& display : displays) {
    if (!display.arranged() || !display.uuid) continue;
    const auto b = display.bounds();
    list.push_back({{"uuid", *display.uuid}, {"frame", {b.x, b.y, b.width, b.height}}, {"active", true}});
  }
  return {{"displays", list}};
}

PublishedDisplays publishedDisplaysOf(const std::string& path) {
  PublishedDisplays displays;
  const auto text = readFileContents(path);
  const auto document = text ? json::parse(*text) : Expected<json::Json>(Unexpected{std::string()});
  if (!document || !document->is_object()) return displays;
  for (const auto& entry : document->value("displays", json::Json::array())) {
    const auto frame = entry.value("frame", json::Json());
    if (!entry.value("uuid", json::Json()).is_string() || !frame.is_array() || frame.size() != 4) continue;
    if (!std::all_of(frame.begin(), frame.end(), [](const json::Json& v) { return v.is_number(); })) continue;
    displays.push_back({entry["uuid"].get<std::string>(),
                        {frame[0].get<double>(), frame[1].get<double>(), frame[2].get<double>(), frame[3].get<double>()}});
  }
  return displays;
}

const PublishedDisplay* publishedDisplay(const PublishedDisplays& displays, const std::string& uuid) {
  const auto found = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.uuid == uuid; });
  return found == displays.end() ? nullptr : &*found;
}

struct DeskFrameEntry {
  std::string device;
  std::string uuid;
  DisplayBounds frame;
};

// The first member at its own origins, every member a link reaches placed
// breadth-first so that the link's two anchor points meet.
std::vector<DeskFrameEntry> derivedDeskFrames(const std::vector<std::string>& members,
                                              const std::map<std::string, PublishedDisplays>& published,
                                              const std::vector<UniversalControlLink>& links) {
  std::vector<DeskFrameEntry> entries;
  if (members.empty()) return entries;
  std::map<std::string, std::pair<double, double>> shift{{members.front(), {0, 0}}};
  std::vector<std::string> order{members.front()};
  std::deque<std::string> queue{members.front()};
  while (!queue.empty()) {
    const std::string placed = queue.front();
    queue.pop_front();
    for (const auto& link : links) {
      if (link.size() != 2) continue;
      for (int side = 0; side < 2; ++side) {
        const auto& here = link[side];
        const auto& there = link[1 - side];
        if (here.device != placed || shift.count(there.device) || !published.count(there.device)) continue;
        const auto* from = publishedDisplay(published.at(placed), here.display);
        const auto* to = publishedDisplay(published.at(there.device), there.display);
        if (from == nullptr || to == nullptr) continue;
        const auto [sx, sy] = shift[placed];
        const auto [ax, ay] = linkAnchorPoint(here, from->frame);
        const auto [bx, by] = linkAnchorPoint(there, to->frame);
        shift[there.device] = {ax + sx - bx, ay + sy - by};
        order.push_back(there.device);
        queue.push_back(there.device);
      }
    }
  }
  for (const auto& device : order) {
    const auto [sx, sy] = shift[device];
    for (const auto& display : published.at(device)) {
      const auto& f = display.frame;
      entries.push_back({device, display.uuid, {f.x + sx, f.y + sy, f.width, f.height}});
    }
  }
  return entries;
}

std::vector<DeskFrameEntry> explicitDeskFrames(const json::Json& rects) {
  std::vector<DeskFrameEntry> entries;
  if (!rects.is_object()) return entries;
  for (const auto& [key, rect] : rects.items()) {
    const size_t slash = key.find('/');
    if (slash == std::string::npos || !rect.is_array() || rect.size() != 4) continue;
    if (!std::all_of(rect.begin(), rect.end(), [](const json::Json& v) { return v.is_number(); })) continue;
    entries.push_back({key.substr(0, slash), key.substr(slash + 1),
                       {rect[0].get<double>(), rect[1].get<double>(), rect[2].get<double>(), rect[3].get<double>()}});
  }
  return entries;
}

// "Display Layout Rects: [<P8>:<uuid>: (x, y, w, h), ...]", numbers with a fraction.
std::string layoutRectsText(const std::vector<DeskFrameEntry>& entries) {
  const auto number = [](double v) { return json::Json(v).dump(); };
  std::string text = "Display Layout Rects: [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i > 0) text += ", ";
    text += QString::fromStdString(e.device.substr(0, 8)).toUpper().toStdString() + ":" + e.uuid + ": (" +
            number(e.frame.x) + ", " + number(e.frame.y) + ", " + number(e.frame.width) + ", " +
            number(e.frame.height) + ")";
  }
  return text + "]";
}

}  // namespace

std::pair<double, double> linkAnchorPoint(const UniversalControlEnd& end, const DisplayBounds& f) {
  if (end.edge == "left") return {f.x, f.y + f.height * end.offset};
  if (end.edge == "right") return {f.x + f.width, f.y + f.height * end.offset};
  if (end.edge == "top") return {f.x + f.width * end.offset, f.y};
  return {f.x + f.width * end.offset, f.y + f.height};
}

std::optional<DisplayBounds> publishedDeskFrame(const std::string& folder, const std::string& device,
                                                const std::string& display) {
  const auto displays = publishedDisplaysOf(folder + "/members/" + device + ".json");
  const auto* found = publishedDisplay(displays, display);
  if (found == nullptr) return std::nullopt;
  return found->frame;
}

void publishDeskFrames(const SimHome& mac) {
  const auto macDocument = readStateFile(mac.path("mac.json"));
  const auto displaysDocument = readDisplaySystem(mac);
  if (!macDocument || !displaysDocument) return;
  const std::string own = macDocument->value("deviceID", std::string());
  const std::string folder = macDocument->value("desk", mac.path("desk"));
  if (own.empty() || !stampOf(folder + "/desk.json")) return;
  const auto desk = SimDesk::of(mac);
  const auto displays = decodeDisplays(*displaysDocument);
  if (!desk || !displays) return;

  // Only a change of what this Mac publishes changes the arrangement.
  const std::string mine = folder + "/members/" + own + ".json";
  const std::string text = publishedDocument(*displays).dump();
  if (const auto before = readFileContents(mine); before && *before == text) return;
  const DeskSharing& sharing = desk->sharing();
  if (!sharing.makeFolder(folder + "/members") || !writeFileAtomically(mine, text, sharing.fileMode())) return;
  logDeskFrames(mac);
}

void logDeskFrames(const SimHome& mac) {
  const auto macDocument = readStateFile(mac.path("mac.json"));
  if (!macDocument) return;
  const std::string own = macDocument->value("deviceID", std::string());
  const std::string folder = macDocument->value("desk", mac.path("desk"));
  if (own.empty() || !stampOf(folder + "/desk.json")) return;
  const auto desk = SimDesk::of(mac);
  const auto document = desk ? desk->document() : Expected<json::Json>(Unexpected{std::string()});
  if (!document) return;

  std::vector<std::string> members{own};
  std::map<std::string, PublishedDisplays> published{{own, publishedDisplaysOf(folder + "/members/" + own + ".json")}};
  for (const auto& member : document->value("members", json::Json::array())) {
    const std::string device = member.value("deviceID", std::string());
    if (device.empty() || device == own || member.value("state", std::string()) != "connected") continue;
    members.push_back(device);
    published[device] = publishedDisplaysOf(folder + "/members/" + device + ".json");
  }
  const auto frames = document->value("frames", json::Json::object());
  const auto links = desk->links();
  const auto entries = frames.value("mode", std::string("derived")) == "explicit"
                           ? explicitDeskFrames(frames.value("rects", json::Json()))
                           : derivedDeskFrames(members, published, links ? *links : std::vector<UniversalControlLink>{});
  const json::Json record = {
      {"at", std::chrono::duration<double>(SimClock(mac).wallNow()).count()},
      {"process", "UniversalControl"},
      {"pid", 0},
      {"tid", 0},
      {"subsystem", "com.apple.universalcontrol"},
      {"category", "Layout"},
      {"level", "default"},
      {"message", layoutRectsText(entries)},
  };
  (void)appendRecordAt(folder + "/uc-log.jsonl", record, kLogCapBytes, desk->sharing());
}

}  // namespace tw::platform::sim
