#pragma once

#include <QTemporaryDir>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::testing {

// A key mapping as the services hold it: entries of (key, number) pairs.
using MappingEntries = std::vector<std::vector<std::pair<std::string, uint64_t>>>;

inline constexpr uint64_t kOwnSource = 4294967451;        // Do Not Disturb
inline constexpr uint64_t kOwnDestination = 30064771183;  // F20

// The typed value of a key mapping, as `hid service add --mapping` takes it.
inline json::Json typedMappingOf(const MappingEntries& entries) {
  auto list = json::Json::array();
  for (const auto& entry : entries) {
    auto dictionary = json::Json::object();
    for (const auto& [key, number] : entry) dictionary[key] = {{"uint", number}};
    list.push_back({{"dict", dictionary}});
  }
  return {{"array", list}};
}

inline std::vector<std::pair<std::string, uint64_t>> mappingEntry(uint64_t source, uint64_t destination) {
  return {{"HIDKeyboardModifierMappingSrc", source}, {"HIDKeyboardModifierMappingDst", destination}};
}

// A simulated Mac whose HID event-system services a test stages through
// `tarnwick-sim hid ...`, as a person would: a new one in a temporary home,
// or the existing Mac of `home`.
class HidServicesMac {
 public:
  HidServicesMac() : dir_(std::in_place), home_(dir_->path().toStdString()) {
    initialized_ = static_cast<bool>(platform::sim::initMac(home_, {}));
  }
  explicit HidServicesMac(std::string home) : home_(std::move(home)), initialized_(true) {}

  bool initialized() const { return initialized_; }
  const platform::sim::SimHome& home() const { return home_; }

  // Runs `tarnwick-sim` words on this Mac; its standard output, or the
  // error when it did not succeed.
  platform::sim::CommandResult sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home_.home()});
    return platform::sim::runCommand(words);
  }
  // Adds a service (`kind`: "--keyboard", "--consumer" or "" for neither)
  // and gives its handle.
  uint64_t addService(const std::string& kind, const std::string& registryID,
                      const json::Json& mapping = nullptr) const {
    std::vector<std::string> words{"hid", "service", "add", "--registry-id", registryID, "--json"};
    if (!kind.empty()) words.push_back(kind);
    if (!mapping.is_null()) words.insert(words.end(), {"--mapping", mapping.dump()});
    const auto result = sim(words);
    if (result.exit != 0) return 0;
    return json::Json::parse(result.out)["service"].get<uint64_t>();
  }
  // hid.json as it stands.
  json::Json hid() const { return platform::sim::readStateFile(home_.path("hid.json")).value(); }
  // The "UserKeyMapping" of the service `handle` (null without a value).
  json::Json mappingOf(uint64_t handle) const {
    const json::Json document = hid();
    for (const auto& service : document["services"]) {
      if (service["service"] == handle) return service["UserKeyMapping"];
    }
    return "no such service";
  }

 private:
  std::optional<QTemporaryDir> dir_;
  platform::sim::SimHome home_;
  bool initialized_ = false;
};

}  // namespace tw::testing
