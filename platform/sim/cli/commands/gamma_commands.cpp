#include <cmath>
#include <functional>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/displays/sim_gamma.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// Runs `change` on the gamma table of the display named by `id`, in one
// transaction with gamma.json; commits when it succeeds.
Outcome changeGammaTable(const SimHome& home, const std::string& id,
                         const std::function<Outcome(SimGammaTable&)>& change) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto displays = transaction->read("displays");
  if (!displays) return Outcome::refused(displays.error());
  const auto index = findDisplay(**displays, id);
  if (!index) return Outcome::refused("no display " + id);
  const json::Json& uuid = (**displays)["displays"][*index]["uuid"];
  if (!uuid.is_string()) return Outcome::refused("display " + id + " has no UUID");
  if (!transaction->has("gamma")) transaction->create("gamma", initialGammaDocument());
  auto document = transaction->edit("gamma");
  if (!document) return Outcome::refused(document.error());
  SimGammaTable table = gammaTableOf(**document, uuid.get<std::string>());
  Outcome outcome = change(table);
  if (outcome.exit != 0) return outcome;
  (**document)["tables"][uuid.get<std::string>()] = table.toJson();
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return outcome;
}

// What a person reading `gamma show` wants to know of a table.
std::string gammaTableKind(const SimGammaTable& table) {
  if (table.red == SimGammaTable::identity(static_cast<uint32_t>(table.red.size())).red && table.green == table.red &&
      table.blue == table.red) {
    return "identity";
  }
  const auto dark = [](const std::vector<float>& samples) {
    for (float sample : samples) {
      if (sample > 1.0f / 256.0f) return false;
    }
    return true;
  };
  if (dark(table.red) && dark(table.green) && dark(table.blue)) return "black";
  return "custom";
}

}  // namespace

Outcome gammaShow(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  auto displays = readDisplaySystem(home);
  if (!displays) return Outcome::refused(displays.error());
  auto gamma = readStateFile(home.path("gamma.json"));
  const json::Json document = gamma ? *gamma : initialGammaDocument();
  auto list = decodeDisplays(*displays);
  if (!list) return Outcome::refused(list.error());
  json::Json out = json::Json::array();
  for (const auto& display : *list) {
    if (!display.online || !display.uuid) continue;
    const SimGammaTable table = gammaTableOf(document, *display.uuid);
    out.push_back({{"number", display.number},
                   {"uuid", *display.uuid},
                   {"capacity", table.capacity},
                   {"sampleCount", table.red.size()},
                   {"rounding", table.rounding},
                   {"loadedBy", table.loadedBy},
                   {"table", gammaTableKind(table)}});
  }
  return Outcome::shown(std::move(out));
}

Outcome gammaSet(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("which display?");
  double gain = 0.5;
  if (auto text = args.value("--gain")) {
    try {
      size_t used = 0;
      gain = std::stod(*text, &used);
      if (used != text->size() || !std::isfinite(gain) || gain < 0 || gain > 1) throw std::invalid_argument(*text);
    } catch (const std::exception&) {
      return Outcome::usage("--gain needs a number from 0 to 1");
    }
  }
  std::optional<uint64_t> samples;
  std::optional<uint64_t> capacity;
  for (auto [option, into] : {std::pair{"--samples", &samples}, std::pair{"--capacity", &capacity}}) {
    if (auto text = args.value(option)) {
      *into = parseUnsigned(*text, 65536);
      if (!*into || **into == 0) return Outcome::usage(std::string(option) + " needs a number from 1 to 65536");
    }
  }
  const std::string& id = args.positional[0];
  return changeGammaTable(home, id, [&](SimGammaTable& table) {
    if (capacity) table.capacity = static_cast<uint32_t>(*capacity);
    const auto count = static_cast<uint32_t>(samples.value_or(table.red.size()));
    if (count > table.capacity)
      return Outcome::refused("the display's tables hold at most " + std::to_string(table.capacity) + " samples");
    // Another program loads its own table, which the driver stores its way.
    std::vector<float> ramp = SimGammaTable::identity(count).red;
    for (float& sample : ramp) sample *= static_cast<float>(gain);
    table.red = table.green = table.blue = table.stored(ramp);
    table.loadedBy = "other";
    return Outcome::done({{"display", id}, {"samples", count}, {"gain", gain}},
                         "display " + id + ": a table of " + std::to_string(count) + " samples loaded");
  });
}

Outcome gammaReset(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() > 1) return Outcome::usage("unexpected " + args.positional[1]);
  if (args.positional.empty()) {
    auto transaction = Transaction::begin(home);
    if (!transaction) return Outcome::refused(transaction.error());
    transaction->create("gamma", initialGammaDocument());
    if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
    return Outcome::done({{"reset", "all"}}, "every display has its own table again");
  }
  const std::string& id = args.positional[0];
  return changeGammaTable(home, id, [&](SimGammaTable& table) {
    SimGammaTable own = SimGammaTable::identity(256, table.capacity);
    own.rounding = table.rounding;
    table = own;
    return Outcome::done({{"reset", id}}, "display " + id + " has its own table again");
  });
}

Outcome gammaRounding(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 2) return Outcome::usage("which display, and none|black|quantize8?");
  const std::string& id = args.positional[0];
  const std::string& rounding = args.positional[1];
  if (!isGammaRounding(rounding)) return Outcome::usage("rounding is none, black or quantize8");
  return changeGammaTable(home, id, [&](SimGammaTable& table) {
    table.rounding = rounding;
    return Outcome::done({{"display", id}, {"rounding", rounding}}, "display " + id + " rounds " + rounding);
  });
}

}  // namespace tw::platform::sim
