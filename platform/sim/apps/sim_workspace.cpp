#include "platform/sim/apps/sim_workspace.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#include "base/json_coding.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/bounded_read.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/state/state_file.hpp"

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

// What of a failed application's standard error its record keeps.
constexpr size_t kErrorHeadBytes = 4096;
constexpr size_t kErrorHeadLines = 8;

// Where an opened application's standard error goes: a file without a name
// in the Mac's state folder, so that what a failed start said can be read
// back, and that goes with its last descriptor. None (the null device) off
// a simulated Mac or where the file system has no such files.
UniqueFd unnamedErrorFile(const std::optional<SimHome>& mac) {
  if (!mac) return UniqueFd();
  return UniqueFd(::open(mac->stateFolder().c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600));
}

// An end that is the application's own failure: an exit status other than
// 0, or a signal its own fault raises. An end someone asked for (SIGTERM,
// SIGKILL, SIGINT, SIGHUP) is none.
bool failedEnd(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status) != 0;
  if (!WIFSIGNALED(status)) return false;
  for (const int fault : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    if (WTERMSIG(status) == fault) return true;
  }
  return false;
}

// The first lines of what the application wrote to `errors`, as text (bytes
// that are not UTF-8 become U+FFFD).
std::vector<std::string> firstLines(int errors) {
  std::string head(kErrorHeadBytes, '\0');
  ssize_t got = -1;
  do {
    got = ::pread(errors, head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  std::vector<std::string> lines;
  for (size_t start = 0; start < head.size() && lines.size() < kErrorHeadLines;) {
    size_t end = head.find('\n', start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).toStdString());
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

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
  UniqueFd errors = unnamedErrorFile(mac);
  const auto pid = spawnProgram(program->string(), arguments, sessionEnvironment(mac),
                                ChildStreams{-1, -1, errors ? errors.get() : -1, true});
  if (!pid) {
    record.result = "error";
    recordLaunch(mac, record);
    return Unexpected{refusal};
  }
  record.result = "launched";
  record.pid = *pid;
  recordLaunch(mac, record);
  // The system, not the opener, is the parent of an application it opens:
  // the child is reaped here as soon as it ends, so it never lingers, and an
  // end in failure is recorded with what the application said, which no
  // window shows.
  std::thread([child = *pid, mac, record, errors = std::move(errors)]() mutable {
    int status = 0;
    pid_t reaped = -1;
    do {
      reaped = ::waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != child || !failedEnd(status)) return;
    record.result = "failed";
    if (WIFEXITED(status)) record.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) record.signal = WTERMSIG(status);
    if (errors) record.standardError = firstLines(errors.get());
    recordLaunch(mac, record);
  }).detach();
  return ApplicationOpened{*pid};
}

}  // namespace tw::platform::sim
