#include "platform/sim/open_persona.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/bounded_read.hpp"
#include "platform/property_list.hpp"
#include "platform/sim/jsonl_log.hpp"
#include "platform/sim/sim_clock.hpp"
#include "platform/spawn.hpp"
#include "platform/tool.hpp"
#include "platform/unique_fd.hpp"
#include "platform/workspace.hpp"
#include "platform/write_all.hpp"

namespace tw::platform::sim {

namespace {

namespace fs = std::filesystem;

constexpr size_t kOpenInfoLimit = 262144;

// The executable an application bundle names, when the bundle is one: an
// information dictionary whose "CFBundleExecutable" names a plain file name
// of an executable regular file in "Contents/MacOS".
std::optional<fs::path> applicationExecutable(const fs::path& bundle) {
  std::error_code error;
  if (bundle.extension() != ".app" || !fs::is_directory(bundle, error)) return std::nullopt;
  const fs::path info = bundle / "Contents" / "Info.plist";
  const UniqueFd fd(::open(info.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  const auto bytes = readAtMost(fd.get(), kOpenInfoLimit + 1, info.string());
  if (!bytes || bytes->size() > kOpenInfoLimit) return std::nullopt;
  const auto dictionary = decodePropertyList(*bytes);
  if (!dictionary || !dictionary->is_object()) return std::nullopt;
  const auto name = dictionary->find("CFBundleExecutable");
  if (name == dictionary->end() || !name->is_string()) return std::nullopt;
  const std::string executable = name->get<std::string>();
  if (executable.empty() || executable == "." || executable == ".." || executable.find('/') != std::string::npos) {
    return std::nullopt;
  }
  const fs::path program = bundle / "Contents" / "MacOS" / executable;
  if (!fs::is_regular_file(program, error) || ::access(program.c_str(), X_OK) != 0) return std::nullopt;
  return program;
}

bool bundleRunning(const fs::path& bundle) {
  for (const auto& application : Workspace::runningApplications()) {
    std::error_code error;
    if (fs::canonical(application.bundleURL, error) == bundle && !error) return true;
  }
  return false;
}

void recordLaunch(const std::optional<SimHome>& mac, const std::string& target, bool activates,
                  std::string_view result, std::optional<pid_t> pid) {
  if (!mac) return;
  const json::Json record = {
      {"at", static_cast<double>(SimClock(*mac).wallNow().count()) / 1e9},
      {"via", "open"},
      {"target", target},
      {"arguments", json::Json::array()},
      {"activates", activates},
      {"hides", false},
      {"result", result},
      {"pid", pid ? json::Json(*pid) : json::Json(nullptr)},
      {"caller", ::getppid()},
  };
  if (auto appended = appendRecord(*mac, "launches.jsonl", record); !appended) {
    writeAll(STDERR_FILENO, "tarnwick-sim: " + appended.error() + "\n");
  }
}

}  // namespace

PersonaRun playOpen(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  const bool background = !args.empty() && args[0] == "-g";
  if (args.size() != (background ? 2u : 1u) || args.back().empty() || args.back()[0] == '-') {
    writeAll(STDERR_FILENO, "usage: open [-g] <application>\n");
    return {64, std::nullopt};
  }
  const std::string& given = args.back();
  std::error_code error;
  const fs::path bundle = fs::canonical(given, error);
  const auto program = error ? std::nullopt : applicationExecutable(bundle);
  if (!program) {
    recordLaunch(mac, macFormOfPath(given), !background, "error", std::nullopt);
    writeAll(STDERR_FILENO, "The application " + given + " cannot be opened.\n");
    return {1, std::nullopt};
  }
  const std::string target = macFormOfPath(bundle.string());
  if (bundleRunning(bundle)) {
    recordLaunch(mac, target, !background, "alreadyRunning", std::nullopt);
    return {0, std::nullopt};
  }
  const auto pid = spawnProgram(program->string(), {}, std::nullopt, ChildStreams{-1, -1, -1, true});
  if (!pid) {
    recordLaunch(mac, target, !background, "error", std::nullopt);
    writeAll(STDERR_FILENO, "The application " + given + " cannot be opened.\n");
    return {1, std::nullopt};
  }
  recordLaunch(mac, target, !background, "launched", *pid);
  return {0, std::nullopt};
}

}  // namespace tw::platform::sim
