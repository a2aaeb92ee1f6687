#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "bundle/app_update_gate.hpp"
#include "update/public_update_failure.hpp"

namespace tw {

// The shutdown before a swap, and the test that the relaunched application
// is the expected build and really new.
struct PublicUpdateShutdown {
  using Step = std::function<PublicUpdateResult<void>()>;
  using OwnerOf = std::function<std::optional<AppUpdateGate::Owner>(int32_t pid)>;

  // Marks the helpers draining, quits the application, drains the helpers:
  // in that order, stopping at the first failure, which is passed on.
  static PublicUpdateResult<void> prepare(const Step& markDraining, const Step& quit, const Step& drain);

  // Whether `status`, the output of the application's "--runtime-status",
  // names a process that runs build `build`: one JSON object whose "pid" is
  // an integral number above 1 and below 2^31, listed in `processes`, owned
  // by this effective user and started no earlier than `launchedAt`
  // (seconds since 1970), and whose "version" is the text of `build`.
  // Never fails: anything else is false.
  static bool ready(std::string_view status, int64_t build, uint64_t launchedAt, const std::vector<pid_t>& processes,
                    const OwnerOf& owner);
};

}  // namespace tw
