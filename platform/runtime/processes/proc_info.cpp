#include "platform/runtime/processes/proc_info.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace tw::platform {

std::optional<std::string> readProcessFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // Copying the buffer into a stream catches the read error that the file of
  // a process ending under us gives, which an iterator over it would throw.
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

namespace {

struct StatFields {
  char state = '?';
  uint64_t startTicks = 0;
};

// The command name in parentheses may hold blanks and parentheses itself, so
// the fields are counted from the last ")".
std::optional<StatFields> readStat(pid_t pid) {
  const auto text = readProcessFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  // values[0] is field 3 (state); the start time is field 22.
  if (values.size() < 20 || values[0].size() != 1) return std::nullopt;
  try {
    return StatFields{values[0][0], std::stoull(values[19])};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<uint32_t> processEffectiveUid(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    uint64_t real = 0, effective = 0;
    if (ids >> real >> effective) return static_cast<uint32_t>(effective);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint64_t> processPermittedCapabilities(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("CapPrm:")) continue;
    try {
      return std::stoull(line.substr(7), nullptr, 16);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

namespace {

std::optional<uint64_t> bootTime() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("btime ")) continue;
    try {
      return std::stoull(line.substr(6));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> kernelBootID() {
  auto text = readProcessFile("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return text;
}

std::optional<ProcessStart> processStart(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto before = readStat(pid);
  const auto uid = processEffectiveUid(pid);
  const auto after = readStat(pid);
  // Reading the start time on both sides of the user ties both to one process
  // even if the identifier was reused in between.
  if (!before || !uid || !after || before->startTicks != after->startTicks) return std::nullopt;
  if (after->state == 'Z' || after->state == 'X' || after->state == 'x') return std::nullopt;
  const auto boot = bootTime();
  const auto id = kernelBootID();
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (!boot || !id || ticksPerSecond <= 0) return std::nullopt;
  const auto perSecond = static_cast<uint64_t>(ticksPerSecond);
  // The kernel gives its boot time in whole seconds, cut down, so a start
  // counted from it reads up to a second early: before the moment a caller
  // noted just before it started the process. Counted from the next whole
  // second, every start is at or after its true moment (by less than a
  // second), the same for every reader.
  return ProcessStart{pid,
                      *uid,
                      after->startTicks,
                      *id,
                      *boot + 1 + after->startTicks / perSecond,
                      (after->startTicks % perSecond) * 1000000 / perSecond};
}

}  // namespace tw::platform
