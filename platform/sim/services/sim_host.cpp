#include "platform/sim/services/sim_host.hpp"

#include "platform/runtime/processes/proc_info.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

// A text member of the Mac's mac.json, when there is a Mac and the member is a text.
std::optional<std::string> macTextMember(const std::optional<SimHome>& home, const char* key) {
  if (!home) return std::nullopt;
  const std::string path = home->path("mac.json");
  if (!stampOf(path)) return std::nullopt;
  auto mac = readStateFile(path);
  if (!mac) return std::nullopt;
  const auto member = mac->find(key);
  if (member == mac->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// One of the system's own texts: 1 to 255 bytes, else none.
std::optional<std::string> systemText(const std::optional<SimHome>& home, const char* key) {
  auto text = macTextMember(home, key);
  if (!text || text->empty() || text->size() > SimHost::maximumOSBuild) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> SimHost::bootSession() const {
  if (auto session = macTextMember(home_, "bootSession")) return session;
  return kernelBootID();
}

std::optional<std::string> SimHost::platformUUID() const { return macTextMember(home_, "platformUUID"); }

std::optional<std::string> SimHost::osBuild() const { return systemText(home_, "osBuild"); }

std::optional<std::string> SimHost::osVersion() const { return systemText(home_, "osVersion"); }

std::optional<std::string> SimHost::localizedName() const { return macTextMember(home_, "macName"); }

std::string SimHost::hostName() const { return macTextMember(home_, "hostName").value_or("localhost"); }

}  // namespace tw::platform::sim

namespace tw::platform {

const Host& Host::system() {
  static const sim::SimHost host(sim::SimHome::ofThisProcess());
  return host;
}

}  // namespace tw::platform
