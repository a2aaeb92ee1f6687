#include "observation/desk_queue_scan_gate.hpp"

#include <sys/stat.h>

#include <chrono>

#include "platform/runtime/clock/clock.hpp"

namespace tw {
namespace {

constexpr double kRescanInterval = 30;

}  // namespace

std::string DeskQueueScanGate::folderGeneration(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino) + "|" + std::to_string(st.st_mtim.tv_sec) + "|" +
         std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ctim.tv_sec) + "|" +
         std::to_string(st.st_ctim.tv_nsec);
}

bool DeskQueueScanGate::shouldScan(const std::filesystem::path& folder, double now) {
  std::string current = folderGeneration(folder);
  if (generation && *generation == current && !(now < lastScan) && now - lastScan < kRescanInterval) return false;
  generation = std::move(current);
  lastScan = now;
  return true;
}

bool DeskQueueScanGate::shouldScan(const std::filesystem::path& folder) {
  const auto uptime = platform::Clock::system().uptime();
  return shouldScan(folder, std::chrono::duration<double>(uptime).count());
}

}  // namespace tw
