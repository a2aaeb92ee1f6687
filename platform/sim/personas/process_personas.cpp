#include "platform/sim/personas/process_personas.hpp"

#include <regex.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/home_processes.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw::platform::sim {
namespace {

constexpr int kMatched = 0;
constexpr int kNoneMatched = 1;
constexpr int kBadPattern = 2;
constexpr int kOtherFailure = 3;

struct RegexFree {
  void operator()(regex_t* regex) const {
    ::regfree(regex);
    delete regex;
  }
};
using CompiledPattern = std::unique_ptr<regex_t, RegexFree>;

PersonaRun failed(std::string_view program, int exit, const std::string& why) {
  writeAll(STDERR_FILENO, std::string(program) + ": " + why + "\n");
  return {exit, std::nullopt};
}

std::optional<CompiledPattern> compile(const std::string& pattern, std::string& why) {
  auto regex = std::make_unique<regex_t>();
  if (const int error = ::regcomp(regex.get(), pattern.c_str(), REG_EXTENDED | REG_NOSUB); error != 0) {
    char message[256];
    ::regerror(error, regex.get(), message, sizeof message);
    why = message;
    return std::nullopt;
  }
  return CompiledPattern(regex.release());
}

// The text a pattern is matched against: argv[0] in its macOS form, then
// the arguments, joined by single spaces.
std::optional<std::string> matchedText(pid_t pid) {
  const auto arguments = processArguments(pid);
  if (!arguments) return std::nullopt;
  std::string text = macFormOfPath((*arguments)[0]);
  for (size_t i = 1; i < arguments->size(); ++i) text += " " + (*arguments)[i];
  return text;
}

// The processes of this Mac whose command line matches `pattern`, in
// ascending order; or the exit status and message of the failure.
struct Matches {
  std::vector<pid_t> pids;
  int exit = kMatched;
  std::string why;
};

Matches findMatches(const std::string& pattern) {
  Matches matches;
  const auto regex = compile(pattern, matches.why);
  if (!regex) {
    matches.exit = kBadPattern;
    return matches;
  }
  const auto home = thisProcessHome();
  if (!home) {
    matches.exit = kOtherFailure;
    matches.why = "no home folder";
    return matches;
  }
  for (const ProcessStart& process : processesOfHome(*home)) {
    if (process.pid == ::getpid()) continue;
    const auto text = matchedText(process.pid);
    if (text && ::regexec(regex->get(), text->c_str(), 0, nullptr, 0) == 0) matches.pids.push_back(process.pid);
  }
  if (matches.pids.empty()) matches.exit = kNoneMatched;
  return matches;
}

}  // namespace

PersonaRun playPgrep(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "-f") return failed("pgrep", kBadPattern, "usage: pgrep -f pattern");
  const Matches matches = findMatches(args[1]);
  if (matches.exit > kNoneMatched) return failed("pgrep", matches.exit, matches.why);
  std::string lines;
  for (const pid_t pid : matches.pids) lines += std::to_string(pid) + "\n";
  writeAll(STDOUT_FILENO, lines);
  return {matches.exit, std::nullopt};
}

PersonaRun playPkill(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[0] != "-TERM" || args[1] != "-f") {
    return failed("pkill", kBadPattern, "usage: pkill -TERM -f pattern");
  }
  const Matches matches = findMatches(args[2]);
  if (matches.exit > kNoneMatched) return failed("pkill", matches.exit, matches.why);
  int exit = matches.exit;
  bool signalled = false;
  for (const pid_t pid : matches.pids) {
    if (::kill(pid, SIGTERM) == 0) {
      signalled = true;
    } else if (errno != ESRCH) {  // one that ended meanwhile needs no request
      writeAll(STDERR_FILENO, "pkill: " + errnoMessage("kill", std::to_string(pid), errno) + "\n");
      exit = kOtherFailure;
    }
  }
  if (exit == kMatched && !signalled) exit = kNoneMatched;
  return {exit, std::nullopt};
}

}  // namespace tw::platform::sim
