// A stand-in for the update stager, for the tests of the stage runner. It
// reads its script from "fake-stager.json" beside its own executable (a test
// copies the program into a folder of its own), because the runner gives it
// only the argument "stage" and a reduced environment. It then
//
//   1. reads standard input to its end;
//   2. writes "record" (a path) as one JSON object: "arguments" (after the
//      program path), "environment" (name to value), "request" (the bytes
//      read), "stderr" (what its standard error is);
//   3. prints each of "lines" ({"text", "delayMs" before it, "newline"
//      true by default}) on standard output;
//   4. makes the folder "createStaged" when given;
//   5. sleeps "holdMs" (default 0), then exits with "exit" (default 0).
//
// "onTerm" chooses what SIGTERM does: "default" (the process ends),
// "exit0" (notes "terminated":true in "<record>.term" and exits 0) or
// "ignore".

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::json;

volatile std::sig_atomic_t terminated = 0;

void noteTermination(int) { terminated = 1; }

std::string readAllInput() {
  std::string bytes;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Ends with status 0 once SIGTERM was seen, when the script asks for that.
void checkTermination(const Json& script) {
  if (terminated && script.value("onTerm", "default") == "exit0") {
    writeFile(script.value("record", "") + ".term", R"({"terminated":true})");
    std::_Exit(0);
  }
}

// Sleeps in small steps so that a noted SIGTERM is acted on promptly.
void sleepFor(const Json& script, long milliseconds) {
  while (milliseconds > 0) {
    checkTermination(script);
    const long step = milliseconds < 20 ? milliseconds : 20;
    timespec pause{0, step * 1'000'000};
    ::nanosleep(&pause, nullptr);
    milliseconds -= step;
  }
  checkTermination(script);
}

bool writeOut(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  std::ifstream scriptFile(self.parent_path() / "fake-stager.json");
  std::stringstream text;
  text << scriptFile.rdbuf();
  const Json script = Json::parse(text.str(), nullptr, false);
  if (!script.is_object()) return 70;

  const std::string onTerm = script.value("onTerm", "default");
  if (onTerm == "ignore") ::signal(SIGTERM, SIG_IGN);
  if (onTerm == "exit0") ::signal(SIGTERM, noteTermination);
  ::signal(SIGPIPE, SIG_IGN);

  const std::string request = readAllInput();
  Json arguments = Json::array();
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  Json environment = Json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string pair = *entry;
    const size_t equals = pair.find('=');
    environment[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
  }
  std::error_code error;
  const std::string stderrTarget = std::filesystem::read_symlink("/proc/self/fd/2", error).string();
  if (script.contains("record")) {
    writeFile(script["record"].get<std::string>(),
              Json{{"arguments", arguments}, {"environment", environment}, {"request", request},
                   {"stderr", stderrTarget}}
                  .dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  for (const Json& line : script.value("lines", Json::array())) {
    sleepFor(script, line.value("delayMs", 0L));
    const std::string out = line.value("text", "") + (line.value("newline", true) ? "\n" : "");
    if (!writeOut(out)) break;
  }
  if (script.contains("createStaged")) std::filesystem::create_directories(script["createStaged"].get<std::string>());
  sleepFor(script, script.value("holdMs", 0L));
  return script.value("exit", 0);
}
