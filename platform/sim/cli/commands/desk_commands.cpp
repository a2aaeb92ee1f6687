#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/sim_desk.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

// "<device>:<display>:<edge>@<offset>"
std::optional<UniversalControlEnd> parseDeskLinkEnd(const std::string& text) {
  const size_t at = text.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  const std::string place = text.substr(0, at);
  const size_t first = place.find(':');
  const size_t second = first == std::string::npos ? std::string::npos : place.find(':', first + 1);
  if (second == std::string::npos) return std::nullopt;
  UniversalControlEnd end{place.substr(0, first), place.substr(first + 1, second - first - 1), place.substr(second + 1),
                          0};
  const auto offset = json::Json::parse(text.substr(at + 1), nullptr, false);
  if (!offset.is_number() || end.device.empty() || end.display.empty() || end.edge.empty()) return std::nullopt;
  end.offset = offset.get<double>();
  if (!std::isfinite(end.offset)) return std::nullopt;
  return end;
}

std::optional<UniversalControlLink> deskLinkOf(const CommandArgs& args) {
  if (args.positional.size() != 2) return std::nullopt;
  const auto first = parseDeskLinkEnd(args.positional[0]);
  const auto second = parseDeskLinkEnd(args.positional[1]);
  if (!first || !second) return std::nullopt;
  return UniversalControlLink{*first, *second};
}

// The same link as the configuration stores it: ends in either order,
// positions in 65535ths.
bool sameDeskLink(const UniversalControlLink& a, const UniversalControlLink& b) {
  const auto sameEnd = [](const UniversalControlEnd& x, const UniversalControlEnd& y) {
    return x.device == y.device && x.display == y.display && x.edge == y.edge &&
           std::round(x.offset * 65535) == std::round(y.offset * 65535);
  };
  return a.size() == 2 && b.size() == 2 &&
         ((sameEnd(a[0], b[0]) && sameEnd(a[1], b[1])) || (sameEnd(a[0], b[1]) && sameEnd(a[1], b[0])));
}

Outcome changeDeskLinks(const SimHome& home, const std::function<void(std::vector<UniversalControlLink>&)>& change,
                        const std::string& summary) {
  auto desk = SimDesk::of(home);
  if (!desk) return Outcome::refused(desk.error());
  auto links = desk->links();
  if (!links) return Outcome::refused(links.error());
  change(*links);
  if (auto stored = desk->setLinks(*links); !stored) return Outcome::refused(stored.error());
  return Outcome::done({{"links", links->size()}}, summary);
}

}  // namespace

Outcome deskCreate(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("create needs the desk's folder");
  const std::string& folder = args.positional[0];
  std::vector<SimHome> macs;
  for (const auto& other : args.all("--mac")) macs.emplace_back(other);
  if (macs.empty()) macs.push_back(home);
  // Every member runs the first Mac's applications.
  const auto first = readStateFile(macs.front().path("mac.json"));
  if (!first) return Outcome::refused(first.error());
  const auto applications = first->value("applications", json::Json());
  if (!applications.is_string()) return Outcome::refused(macs.front().path("mac.json") + ": no applications folder");
  if (auto made = SimDesk::create(folder, applications.get<std::string>()); !made) return Outcome::refused(made.error());
  json::Json joined = json::Json::array();
  for (const auto& mac : macs) {
    if (auto done = SimDesk::join(mac, folder); !done) return Outcome::refused(done.error());
    joined.push_back(mac.home());
  }
  return Outcome::done({{"desk", folder}, {"members", joined}}, "made the desk " + folder);
}

Outcome deskJoin(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("join needs the desk's folder");
  if (auto done = SimDesk::join(home, args.positional[0]); !done) return Outcome::refused(done.error());
  return Outcome::done({{"desk", args.positional[0]}}, "joined the desk " + args.positional[0]);
}

Outcome deskLink(const SimHome& home, const CommandArgs& args) {
  const auto link = deskLinkOf(args);
  if (!link) return Outcome::usage("a link is two ends <device>:<display>:<edge>@<offset>");
  return changeDeskLinks(home, [&](auto& links) { links.push_back(*link); }, "linked");
}

Outcome deskUnlink(const SimHome& home, const CommandArgs& args) {
  const auto link = deskLinkOf(args);
  if (!link) return Outcome::usage("a link is two ends <device>:<display>:<edge>@<offset>");
  return changeDeskLinks(
      home, [&](auto& links) { std::erase_if(links, [&](const auto& l) { return sameDeskLink(l, *link); }); },
      "unlinked");
}

Outcome deskLinks(const SimHome& home, const CommandArgs& args) {
  if (args.positional != std::vector<std::string>{"clear"}) return Outcome::usage("the only form is: links clear");
  return changeDeskLinks(home, [](auto& links) { links.clear(); }, "no links");
}

Outcome deskRevertAfter(const SimHome& home, const CommandArgs& args) {
  const auto reads = args.positional.size() == 1 ? parseUnsigned(args.positional[0], 1'000'000) : std::nullopt;
  if (!reads || *reads == 0) return Outcome::usage("revert-after needs a count of reads");
  auto desk = SimDesk::of(home);
  if (!desk) return Outcome::refused(desk.error());
  if (auto set = desk->revertAfterReads(*reads); !set) return Outcome::refused(set.error());
  return Outcome::done({{"revertAfterReads", *reads}}, "the next import reverts at read " + std::to_string(*reads));
}

Outcome deskRegions(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const std::vector<std::string> plain = {"derived", "unavailable", "error", "malformed"};
  json::Json explicitRegions;
  std::optional<uint64_t> delay;
  if (words.size() == 2 && words[0] == "explicit") {
    std::ifstream in(words[1]);
    auto parsed = json::Json::parse(in, nullptr, false);
    if (!parsed.is_array()) return Outcome::usage("explicit needs a file holding a JSON array of regions");
    explicitRegions = std::move(parsed);
  } else if (words.size() == 2 && words[0] == "delay") {
    delay = parseUnsigned(words[1], 600'000);
    if (!delay) return Outcome::usage("delay needs milliseconds");
  } else if (words.size() != 1 || std::find(plain.begin(), plain.end(), words[0]) == plain.end()) {
    return Outcome::usage("regions derived|explicit FILE|unavailable|error|malformed|delay MS");
  }
  auto desk = SimDesk::of(home);
  if (!desk) return Outcome::refused(desk.error());
  const auto changed = desk->update([&](json::Json& document) {
    auto& regions = document["edgeRegions"];
    if (!regions.is_object()) regions = {{"mode", "derived"}, {"delayMs", 0}};
    if (delay) {
      regions["delayMs"] = *delay;
    } else {
      regions["mode"] = words[0];
      if (words[0] == "explicit") regions["regions"] = explicitRegions;
    }
  });
  if (!changed) return Outcome::refused(changed.error());
  return Outcome::done({{"regions", words}}, "edge regions: " + words[0]);
}

}  // namespace tw::platform::sim
