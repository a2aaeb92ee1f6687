#include "platform/sim/sim_workspace.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#include "base/json_coding.hpp"
#include "platform/bounded_read.hpp"
#include "platform/property_list.hpp"
#include "platform/sim/state_file.hpp"
#include "platform/spawn.hpp"
#include "platform/tool.hpp"
#include "platform/unique_fd.hpp"
#include "platform/workspace.hpp"

namespace tw::platform::sim {

namespace {

namespace fs = std::filesystem;

constexpr size_t kBundleInfoLimit = 262144;

std::optional<json::Json> bundleInfo(const fs::path& bundle) {
  const fs::path info = bundle / "Contents" / "Info.plist";
  const UniqueFd fd(::open(info.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  const auto bytes = readAtMost(fd.get(), kBundleInfoLimit + 1, info.string());
  if (!bytes || bytes->size() > kBundleInfoLimit) return std::nullopt;
  auto dictionary = decodePropertyList(*bytes);
  if (!dictionary || !dictionary->is_object()) return std::nullopt;
  return std::move(*dictionary);
}

// The executable an application bundle names, when the bundle is one: an
// information dictionary whose "CFBundleExecutable" names a plain file name
// of an executable regular file in "Contents/MacOS".
std::optional<fs::path> applicationExecutable(const fs::path& bundle) {
  std::error_code error;
  if (bundle.extension() != ".app" || !fs::is_directory(bundle, error)) return std::nullopt;
  const auto dictionary = bundleInfo(bundle);
  if (!dictionary) return std::nullopt;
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

constexpr const char* kOpenerVariables[] = {"PATH", "HOME", "USER", "LOGNAME"};

}  // namespace

bool isOpenerVariable(const std::string& name) {
  return std::find(std::begin(kOpenerVariables), std::end(kOpenerVariables), name) != std::end(kOpenerVariables);
}

std::vector<std::string> sessionEnvironment(const std::optional<SimHome>& mac) {
  std::vector<std::string> environment;
  for (const char* name : kOpenerVariables) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  if (!mac) return environment;
  const auto document = readStateFile(mac->path("mac.json"));
  if (!document) return environment;
  const auto session = document->find("sessionEnvironment");
  if (session == document->end() || !session->is_object()) return environment;
  for (const auto& [name, value] : session->items()) {
    // A hand-edited file could name the opener's own or hold no text.
    if (name.empty() || name.find('=') != std::string::npos || isOpenerVariable(name) || !value.is_string() ||
        value.get<std::string>().find('\0') != std::string::npos) {
      continue;
    }
    environment.push_back(name + "=" + value.get<std::string>());
  }
  return environment;
}

std::optional<std::string> bundleIdentifierAt(const std::string& bundle) {
  const auto dictionary = bundleInfo(bundle);
  if (!dictionary) return std::nullopt;
  const auto identifier = dictionary->find("CFBundleIdentifier");
  if (identifier == dictionary->end() || !identifier->is_string()) return std::nullopt;
  return identifier->get<std::string>();
}

Expected<ApplicationOpened> openApplicationBundle(const std::optional<SimHome>& mac, const std::string& given,
                                                  const std::vector<std::string>& arguments, LaunchRecord record) {
  std::error_code error;
  const fs::path bundle = fs::canonical(given, error);
  const auto program = error ? std::nullopt : applicationExecutable(bundle);
  const std::string refusal = "The application " + given + " cannot be opened.";
  record.arguments = arguments;
  if (!program) {
    record.target = macFormOfPath(given);
    record.result = "error";
    recordLaunch(mac, record);
    return Unexpected{refusal};
  }
  record.target = macFormOfPath(bundle.string());
  if (bundleRunning(bundle)) {
    record.result = "alreadyRunning";
    recordLaunch(mac, record);
    return ApplicationOpened{};
  }
  const auto pid = spawnProgram(program->string(), arguments, sessionEnvironment(mac), ChildStreams{-1, -1, -1, true});
  if (!pid) {
    record.result = "error";
    recordLaunch(mac, record);
    return Unexpected{refusal};
  }
  // The system, not the opener, is the parent of an application it opens:
  // the child is reaped here as soon as it ends, so it never lingers.
  std::thread([child = *pid] { ::waitpid(child, nullptr, 0); }).detach();
  record.result = "launched";
  record.pid = *pid;
  recordLaunch(mac, record);
  return ApplicationOpened{*pid};
}

}  // namespace tw::platform::sim
