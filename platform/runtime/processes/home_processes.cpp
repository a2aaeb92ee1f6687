#include "platform/runtime/processes/home_processes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> procFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string_view> nulSeparated(std::string_view text) {
  std::vector<std::string_view> entries;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\0', start), text.size());
    entries.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

std::optional<std::string> realPath(const fs::path& path) {
  std::error_code error;
  const auto real = fs::canonical(path, error);
  if (error) return std::nullopt;
  return real.string();
}

}  // namespace

std::optional<std::string> thisProcessHome() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return realPath(home);
}

std::optional<std::string> homeOfProcess(pid_t pid) {
  const auto environment = procFile(pid, "environ");
  if (!environment) return std::nullopt;
  for (const std::string_view entry : nulSeparated(*environment)) {
    if (entry.starts_with("HOME=")) return realPath(fs::path(entry.substr(5)));
  }
  return std::nullopt;
}

std::vector<ProcessStart> processesOfHome(const std::string& home) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessStart> processes;
  for (const pid_t pid : pids) {
    // The home first: one read turns away the processes of other users (whose
    // environment is unreadable) and of other homes, before the several reads
    // that name a process's start. A program's start scans every process.
    if (homeOfProcess(pid) != home) continue;
    const auto start = processStart(pid);
    if (!start || start->uid != ::geteuid()) continue;
    processes.push_back(*start);
  }
  return processes;
}

std::optional<std::vector<std::string>> processArguments(pid_t pid) {
  const auto text = procFile(pid, "cmdline");
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::string> arguments;
  for (const std::string_view entry : nulSeparated(*text)) arguments.emplace_back(entry);
  return arguments;
}

}  // namespace tw::platform
