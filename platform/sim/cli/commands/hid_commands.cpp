#include <string>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/input/sim_hid_event_system.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

// The registry identifier a person gives: a number, "none" (the service has
// none) or any other text (a service that hands out a text instead).
json::Json registryIDFrom(const std::string& text) {
  if (text == "none") return nullptr;
  if (const auto number = parseUnsigned(text, UINT64_MAX)) return {{"uint", *number}};
  return {{"string", text}};
}

// A change of hid.json: `change` edits the document and says what it did, or
// why it refuses.
template <class Change>
Outcome changeHid(const SimHome& home, Change change) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto document = editHid(*transaction);
  if (!document) return Outcome::refused(document.error());
  Outcome outcome = change(**document);
  if (outcome.exit != 0) return outcome;
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return outcome;
}

json::Json* serviceIn(json::Json& document, uint64_t handle) {
  for (auto& service : document["services"]) {
    if (countOf(service.value("service", json::Json())) == handle) return &service;
  }
  return nullptr;
}

}  // namespace

// service add|remove: a keyboard's or consumer-control device's service in
// the event system, with the key mapping it holds.
Outcome hidService(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const std::string usage =
      "service add [--keyboard] [--consumer] [--registry-id N|none|TEXT] [--mapping TYPED] | service remove <service>";
  if (words.size() == 2 && words[0] == "remove") {
    const auto handle = parseUnsigned(words[1], UINT64_MAX);
    if (!handle) return Outcome::usage(usage);
    return changeHid(home, [&](json::Json& document) {
      json::Json kept = json::Json::array();
      bool found = false;
      for (const auto& service : document["services"]) {
        if (countOf(service.value("service", json::Json())) == *handle) {
          found = true;
        } else {
          kept.push_back(service);
        }
      }
      if (!found) return Outcome::refused("no HID service " + words[1]);
      document["services"] = std::move(kept);
      return Outcome::done({{"service", *handle}}, "hid: service " + words[1] + " removed");
    });
  }
  if (words.size() != 1 || words[0] != "add") return Outcome::usage(usage);
  json::Json mapping = nullptr;
  if (const auto text = args.value("--mapping")) {
    auto parsed = json::parse(*text);
    if (!parsed) return Outcome::usage("--mapping takes a typed value: " + parsed.error());
    if (!parsed->is_null()) {
      try {
        (void)plainValue(*parsed);
      } catch (const json::DecodeError& e) {
        return Outcome::usage(std::string("--mapping takes a typed value: ") + e.what());
      }
    }
    mapping = std::move(*parsed);
  }
  json::Json conforms = json::Json::array();
  if (args.has("--keyboard")) conforms.push_back(json::Json::array({1, 6}));
  if (args.has("--consumer")) conforms.push_back(json::Json::array({12, 1}));
  return changeHid(home, [&](json::Json& document) {
    const uint64_t handle = countOf(document.value("nextService", json::Json())).value_or(1);
    document["nextService"] = handle + 1;
    // Without a given identifier, one of the large kind the registry hands out.
    const json::Json registryID = args.value("--registry-id") ? registryIDFrom(*args.value("--registry-id"))
                                                                : json::Json{{"uint", 0x100000000ULL + handle}};
    json::Json service = {{"service", handle}, {"registryID", registryID}, {"conforms", conforms},
                          {"UserKeyMapping", mapping}};
    document["services"].push_back(service);
    return Outcome::done(service, "hid: service " + std::to_string(handle) + " added");
  });
}

// write-mode <mode> [--service S]: how the services answer writes of their
// properties, for all of them or (beside that) for one.
Outcome hidWriteMode(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const auto target = args.value("--service");
  const auto handle = target ? parseUnsigned(*target, UINT64_MAX) : std::nullopt;
  if (words.size() != 1 || !isHidWriteMode(words[0]) || (target && !handle)) {
    return Outcome::usage(
        "write-mode ok|reportFailureUnchanged|reportSuccessNoEffect|reportFailureChanged [--service S]");
  }
  return changeHid(home, [&](json::Json& document) {
    if (!handle) {
      document["writeMode"] = words[0];
      return Outcome::done({{"writeMode", words[0]}}, "hid: writes answer " + words[0]);
    }
    json::Json* service = serviceIn(document, *handle);
    if (service == nullptr) return Outcome::refused("no HID service " + *target);
    (*service)["writeMode"] = words[0];
    return Outcome::done({{"service", *handle}, {"writeMode", words[0]}},
                         "hid: service " + *target + " answers writes " + words[0]);
  });
}

// reboot: a restart of the Mac, which clears every key mapping.
Outcome hidReboot(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("reboot takes no words");
  return changeHid(home, [](json::Json& document) {
    for (auto& service : document["services"]) service["UserKeyMapping"] = nullptr;
    return Outcome::done({{"services", document["services"].size()}}, "hid: key mappings cleared");
  });
}

Outcome hidShow(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("show takes no words");
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  auto document = stampOf(home.path("hid.json")) ? readStateFile(home.path("hid.json"))
                                                 : Expected<json::Json>(initialHidDocument());
  if (!document) return Outcome::refused(document.error());
  return Outcome::shown({{"services", (*document)["services"]}, {"writeMode", (*document)["writeMode"]}});
}

}  // namespace tw::platform::sim
