#include "platform/sim/sim_host.hpp"

#include "platform/proc_info.hpp"
#include "platform/sim/state_file.hpp"

namespace tw::platform::sim {

std::optional<std::string> SimHost::bootSession() const {
  if (home_) {
    const std::string path = home_->path("mac.json");
    if (stampOf(path)) {
      if (auto mac = readStateFile(path)) {
        const auto session = mac->find("bootSession");
        if (session != mac->end() && session->is_string()) return session->get<std::string>();
      }
    }
  }
  return kernelBootID();
}

}  // namespace tw::platform::sim
