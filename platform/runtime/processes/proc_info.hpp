#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tw::platform {

// When and as whom a live process started, from /proc. `startTicks` with
// `bootID` names the process exactly and never moves; `seconds` and
// `microseconds` (boot time plus ticks) follow the kernel's idea of the boot
// time, which a step of the wall clock shifts.
struct ProcessStart {
  pid_t pid = 0;
  uint32_t uid = 0;  // effective user
  uint64_t startTicks = 0;
  std::string bootID;
  uint64_t seconds = 0;
  uint64_t microseconds = 0;

  friend bool operator==(const ProcessStart&, const ProcessStart&) = default;
};

// The whole text of a file under /proc; absent when it cannot be read, as when
// its process ends while it is read.
std::optional<std::string> readProcessFile(const std::string& path);

// The kernel's identifier of the running boot (/proc/sys/kernel/random/boot_id),
// without its line end; absent when it cannot be read.
std::optional<std::string> kernelBootID();

// The effective user of process `pid` ("Uid:" of its status); absent when it
// does not exist or cannot be read.
std::optional<uint32_t> processEffectiveUid(pid_t pid);

// The permitted capability set of process `pid` ("CapPrm:" of its status,
// one bit per capability); absent when it does not exist or cannot be read.
std::optional<uint64_t> processPermittedCapabilities(pid_t pid);

// Absent for a process that does not exist, has exited (a zombie included) or
// cannot be read.
std::optional<ProcessStart> processStart(pid_t pid);

}  // namespace tw::platform
