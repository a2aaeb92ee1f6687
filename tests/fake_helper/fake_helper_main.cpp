// A stand-in for the helper executable, for the tests of helper sessions. It
// speaks the helper's request and reply lines in each of its modes and can be
// told, per request, to misbehave.
//
//   tw_fake_helper [--capabilities LIST|none] [--log FILE]
//                  [--serve-reads | --serve-mac-power | --mac-power-auth]
//   tw_fake_helper --remote-operation
//
// LIST is a comma-separated list of the capabilities "hello" reports (by
// default "persistent-reads-v1,mac-power-session-v1"); "none" leaves the field
// out. Every start and every request appends a line to FILE: "start MODE" and
// "MODE OPERATION". A request's `token` chooses how it is answered:
//
//   silent       no reply; wait for the end of standard input
//   exit         exit at once without a reply
//   split        the reply in many small writes
//   oversize:N   N bytes without a line feed, then silence
//   exact:N      a valid reply of exactly N bytes before its line feed
//   fail         {"ok":false}
//   fail:TEXT    {"ok":false,"error":TEXT}
//   stderr:TEXT  TEXT on standard error and exit status 1, no reply
//   hang         no reply, and no end until the process is killed
//   details:TEXT {"ok":true,"details":TEXT}
//   garbage      a line that is no reply
//
// With --remote-operation (a permitted write, which takes no other argument)
// standard input is one operation {"request","permit"}, answered as its
// request; TW_FAKE_HELPER_RECORD names a file that receives one JSON object:
// "arguments" (those after the program path), "input" (standard input as
// read) and, when TW_FAKE_HELPER_LEASES names the live lease folder,
// "leaseSeen" (whether the permit's lease file was there). When
// TW_FAKE_HELPER_REPLY names a file, its bytes are the whole answer to the
// write, whatever the request. A "hang" ends on SIGTERM here, as the helper
// does.
//
// Any other request gets {"ok":true,"details":D}, where D is the JSON text of
// {"mode","pid","operation","hasPassword","password","request"}; "request" is
// the request as it arrived.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

struct Options {
  std::optional<std::vector<std::string>> capabilities =
      std::vector<std::string>{"persistent-reads-v1", "mac-power-session-v1"};
  std::string log;
  std::string mode = "one-shot";
};

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--capabilities" && i + 1 < argc) {
      const std::string list = argv[++i];
      options.capabilities = list == "none" ? std::nullopt : std::optional(splitList(list));
    } else if (arg == "--log" && i + 1 < argc) {
      options.log = argv[++i];
    } else if (arg == "--serve-reads" || arg == "--serve-mac-power" || arg == "--mac-power-auth" ||
               arg == "--remote-operation") {
      options.mode = arg.substr(2);
    }
  }
  return options;
}

void writeAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(1);
    done += static_cast<size_t>(n);
  }
}

void note(const Options& options, const std::string& line) {
  if (options.log.empty()) return;
  const int fd = ::open(options.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// Standard input, read a line at a time or to its end.
class Input {
 public:
  std::optional<std::string> line() {
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string out = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return out;
      }
      if (!fill()) return std::nullopt;
    }
  }
  std::string rest() {
    while (fill()) {
    }
    return std::exchange(pending_, {});
  }
  void drain() {
    while (fill()) pending_.clear();
  }

 private:
  bool fill() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
      return true;
    }
  }
  std::string pending_;
};

struct Received {
  Json request;
  bool hasPassword = false;
  std::string password;  // without its line feed
};

// Answers one request. Returns false when the process should stop serving.
bool answer(const Options& options, const Received& received, Input& input) {
  const std::string operation = received.request.value("operation", "");
  const std::string token = received.request.value("token", "");
  note(options, options.mode + " " + operation);

  if (operation == "hello") {
    Json reply{{"ok", true}};
    if (options.capabilities) reply["capabilities"] = *options.capabilities;
    writeAll(reply.dump() + "\n");
    return true;
  }
  if (token == "silent") {
    input.drain();
    return false;
  }
  if (token == "exit") std::_Exit(0);
  if (token == "hang") {
    if (options.mode == "remote-operation") ::signal(SIGTERM, [](int) { ::_exit(143); });
    for (;;) ::pause();
  }
  if (token == "garbage") {
    writeAll("not a reply\n");
    return true;
  }
  if (token.rfind("details:", 0) == 0) {
    writeAll(Json{{"ok", true}, {"details", token.substr(8)}}.dump() + "\n");
    return true;
  }
  if (token.rfind("stderr:", 0) == 0) {
    const std::string text = token.substr(7);
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    std::_Exit(1);
  }
  if (token.rfind("oversize:", 0) == 0) {
    writeAll(std::string(std::stoul(token.substr(9)), 'x'));
    input.drain();
    return false;
  }
  if (token.rfind("exact:", 0) == 0) {
    const std::string frame = R"({"ok":true,"details":""})";
    const size_t size = std::stoul(token.substr(6));
    writeAll(R"({"ok":true,"details":")" + std::string(size - frame.size(), 'x') + "\"}\n");
    return true;
  }
  if (token == "fail") {
    writeAll(R"({"ok":false})" "\n");
    return true;
  }
  if (token.rfind("fail:", 0) == 0) {
    writeAll(Json{{"ok", false}, {"error", token.substr(5)}}.dump() + "\n");
    return true;
  }

  const Json details{{"mode", options.mode},
                     {"pid", static_cast<int64_t>(::getpid())},
                     {"operation", operation},
                     {"hasPassword", received.hasPassword},
                     {"password", received.password},
                     {"request", received.request}};
  const std::string reply = Json{{"ok", true}, {"details", details.dump()}}.dump() + "\n";
  if (token != "split") {
    writeAll(reply);
    return true;
  }
  // Pieces of growing size, each its own write, with a pause so that the
  // reader sees them arrive one at a time.
  size_t done = 0;
  for (size_t piece = 1; done < reply.size(); ++piece) {
    const size_t size = std::min(piece, reply.size() - done);
    writeAll(reply.substr(done, size));
    done += size;
    ::usleep(1000);
  }
  return true;
}

Json parsed(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception&) {
    std::fputs("fake helper: unreadable request\n", stderr);
    std::_Exit(2);
  }
}

// A password line as the session sends it: the bytes up to the line feed.
Received withPassword(Json request, Input& input, bool hasPassword) {
  Received received{std::move(request), hasPassword, {}};
  if (!hasPassword) return received;
  auto password = input.line();
  if (!password) std::_Exit(3);
  received.password = *password;
  return received;
}

// What a permitted write was started with, for the test to read.
void record(int argc, char** argv, const std::string& input) {
  const char* file = std::getenv("TW_FAKE_HELPER_RECORD");
  if (file == nullptr) return;
  Json arguments = Json::array();
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  Json entry{{"arguments", arguments}, {"input", input}};
  if (const char* leases = std::getenv("TW_FAKE_HELPER_LEASES")) {
    const Json operation = Json::parse(input, nullptr, false);
    const Json* id = operation.is_object() && operation.contains("permit") && operation["permit"].is_object() &&
                             operation["permit"].contains("id")
                         ? &operation["permit"]["id"]
                         : nullptr;
    struct stat status {};
    entry["leaseSeen"] = id != nullptr && id->is_string() &&
                         ::stat((std::string(leases) + "/" + id->get<std::string>()).c_str(), &status) == 0;
  }
  const int fd = ::open(file, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = entry.dump() + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// The answer a test chose for a permitted write, when it chose one.
std::optional<std::string> scriptedReply() {
  const char* file = std::getenv("TW_FAKE_HELPER_REPLY");
  if (file == nullptr) return std::nullopt;
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  note(options, "start " + options.mode);
  Input input;

  if (options.mode == "remote-operation") {
    const std::string operation = input.rest();
    record(argc, argv, operation);
    const Json parsedOperation = parsed(operation);
    if (!parsedOperation.is_object() || !parsedOperation.contains("request")) return 2;
    if (const auto reply = scriptedReply()) {
      writeAll(*reply);
      return 0;
    }
    answer(options, {parsedOperation["request"]}, input);
    return 0;
  }
  if (options.mode == "one-shot") {
    answer(options, {parsed(input.rest())}, input);
    return 0;
  }
  if (options.mode == "mac-power-auth") {
    auto request = input.line();
    if (!request) return 3;
    answer(options, withPassword(parsed(*request), input, true), input);
    return 0;
  }
  while (auto line = input.line()) {
    Received received;
    if (options.mode == "serve-mac-power") {
      const Json header = parsed(*line);
      received = withPassword(header.at("request"), input, header.at("hasPassword").get<bool>());
    } else {
      received.request = parsed(*line);
    }
    if (!answer(options, received, input)) break;
  }
  return 0;
}
