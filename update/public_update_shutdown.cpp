#include "update/public_update_shutdown.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "remote/protocol/remote_json.hpp"

namespace tw {
namespace {

constexpr int64_t kPidLimit = 2'147'483'648;

// The document's "pid" when it is an integral number in range.
std::optional<int32_t> statusPid(const RemoteJSON::Object& document) {
  const auto pid = document.find("pid");
  if (pid == document.end()) return std::nullopt;
  int64_t value = 0;
  if (pid->second.is_number_unsigned()) {
    const auto unsignedValue = pid->second.get<uint64_t>();
    if (unsignedValue >= static_cast<uint64_t>(kPidLimit)) return std::nullopt;
    value = static_cast<int64_t>(unsignedValue);
  } else if (pid->second.is_number_integer()) {
    value = pid->second.get<int64_t>();
  } else {
    return std::nullopt;
  }
  if (value <= 1 || value >= kPidLimit) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

PublicUpdateResult<void> PublicUpdateShutdown::prepare(const Step& markDraining, const Step& quit, const Step& drain) {
  if (auto marked = markDraining(); !marked) return marked;
  if (auto quitted = quit(); !quitted) return quitted;
  return drain();
}

bool PublicUpdateShutdown::ready(std::string_view status, int64_t build, uint64_t launchedAt,
                                 const std::vector<pid_t>& processes, const OwnerOf& owner) {
  const auto document = RemoteJSON::object(status);
  if (!document) return false;
  const auto pid = statusPid(*document);
  if (!pid) return false;
  const auto version = document->find("version");
  if (version == document->end() || !version->second.is_string() ||
      version->second.get<std::string>() != std::to_string(build)) {
    return false;
  }
  if (std::find(processes.begin(), processes.end(), *pid) == processes.end()) return false;
  const auto record = owner(*pid);
  return record && record->pid == *pid && record->uid == ::geteuid() && record->started >= launchedAt;
}

}  // namespace tw
