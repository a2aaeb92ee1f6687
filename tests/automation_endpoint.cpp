#include "tests/automation_endpoint.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "intents/client/remote_automation_credential.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/processes/unix_socket_address.hpp"

namespace tw::testing {
namespace {

int64_t wallMilliseconds(const platform::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow()).count();
}

void makePrivateFolders(const std::filesystem::path& home, const std::filesystem::path& folder) {
  std::filesystem::path at = home;
  for (const auto& part : std::filesystem::relative(folder, home)) {
    at /= part;
    ::mkdir(at.c_str(), 0700);
    ::chmod(at.c_str(), 0700);
  }
}

std::string randomToken() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  const auto bytes = platform::crypto::randomBytes(43).value();
  std::string token = "twk_auto_v1.";
  for (const uint8_t byte : bytes) token += alphabet[byte % 64];
  return token;
}

void writeAllBytes(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) {
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, 50);
      continue;
    }
    if (count <= 0) return;  // the client has gone
    written += static_cast<size_t>(count);
  }
}

}  // namespace

std::string AutomationEndpoint::resultLine(const nlohmann::json& request, const nlohmann::json& result,
                                           std::optional<int64_t> deadlineMs) const {
  const nlohmann::json reply = {{"v", 2},
                                {"id", request.value("id", "")},
                                {"ok", true},
                                {"result", result.is_null() ? nlohmann::json::object() : result},
                                {"deadlineMs", deadlineMs.value_or(wallMilliseconds(clock_) + 3'600'000)}};
  return reply.dump() + "\n";
}

std::string AutomationEndpoint::errorLine(const nlohmann::json& request, const std::string& code) {
  const nlohmann::json reply = {{"v", 2}, {"id", request.value("id", "")}, {"ok", false}, {"error", code}};
  return reply.dump() + "\n";
}

AutomationEndpoint::Script AutomationEndpoint::result(nlohmann::json result) const {
  return [this, result](const nlohmann::json& request) { return Answer{{resultLine(request, result)}}; };
}

AutomationEndpoint::Script AutomationEndpoint::error(std::string code) {
  return [code](const nlohmann::json& request) { return Answer{{errorLine(request, code)}}; };
}

AutomationEndpoint::Script AutomationEndpoint::closeWithoutReply() {
  return [](const nlohmann::json&) { return Answer{}; };
}

AutomationEndpoint::Script AutomationEndpoint::silence() {
  return [](const nlohmann::json&) { return Answer{{}, false}; };
}

AutomationEndpoint::Script AutomationEndpoint::held(Script script) {
  return [script](const nlohmann::json& request) {
    Answer answer = script(request);
    answer.held = true;
    return answer;
  };
}

AutomationEndpoint::AutomationEndpoint(const std::string& home, std::optional<std::string> bundleID,
                                       const platform::Clock& clock)
    : clock_(clock) {
  credentialPath_ = RemoteAutomationIntentClient::credentialURL(bundleID, home);
  makePrivateFolders(home, std::filesystem::path(credentialPath_).parent_path());

  char folder[] = "/tmp/twae-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
  socketFolder_ = folder;
  socketPath_ = socketFolder_ + "/endpoint.sock";
  token_ = randomToken();
  expiresAt_ = wallMilliseconds(clock_) + 3'600'000;
  writeCredential(credential().dump());

  listener_ = platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = platform::unixSocketAddress(socketPath_);
  if (!listener_ || !address ||
      ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
      ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(listener_.get(), 16) != 0) {
    throw std::runtime_error("the endpoint cannot listen");
  }
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  wakeRead_ = platform::UniqueFd(pipe[0]);
  wakeWrite_ = platform::UniqueFd(pipe[1]);
  thread_ = std::thread([this] { listen(); });
}

AutomationEndpoint::~AutomationEndpoint() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  const char wake = 0;
  (void)!::write(wakeWrite_.get(), &wake, 1);
  thread_.join();
  for (auto& server : servers_) server.join();
  std::error_code ignored;
  std::filesystem::remove_all(socketFolder_, ignored);
}

nlohmann::ordered_json AutomationEndpoint::credential() const {
  return {{"v", 1},
          {"purpose", "twk-automation-v1"},
          {"endpoint", socketPath_},
          {"token", token_},
          {"expiresAt", expiresAt_}};
}

void AutomationEndpoint::writeCredential(const std::string& bytes) const {
  platform::UniqueFd fd(::open(credentialPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd || ::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("the credential cannot be written");
  }
}

void AutomationEndpoint::script(const std::string& tool, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[tool] = std::move(script);
}

void AutomationEndpoint::release() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  changed_.notify_all();
}

std::vector<AutomationEndpoint::Connection> AutomationEndpoint::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<nlohmann::json> AutomationEndpoint::requests() const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> requests;
  for (const auto& connection : connections_) {
    if (connection.request) requests.push_back(*connection.request);
  }
  return requests;
}

bool AutomationEndpoint::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    size_t arrived = 0;
    for (const auto& connection : connections_) arrived += connection.request ? 1 : 0;
    return arrived >= count;
  });
}

void AutomationEndpoint::listen() {
  for (;;) {
    pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
    if (entries[1].revents != 0) return;
    if ((entries[0].revents & POLLIN) == 0) continue;
    platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    std::lock_guard lock(mutex_);
    connections_.push_back({});
    const size_t index = connections_.size() - 1;
    servers_.emplace_back([this, fd = connection.release(), index] { serve(platform::UniqueFd(fd), index); });
  }
}

std::optional<std::string> AutomationEndpoint::readLine(int fd, size_t index) {
  std::string line;
  char buffer[4096];
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return std::nullopt;
    }
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 20) <= 0) continue;
    const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    line.append(buffer, static_cast<size_t>(count));
    {
      std::lock_guard lock(mutex_);
      connections_[index].bytes = line;
    }
    if (line.back() == '\n') return line;
  }
}

void AutomationEndpoint::writeAnswer(int fd, const Answer& answer, uint64_t releasesAtArrival) {
  if (answer.held) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return releases_ != releasesAtArrival || stopping_; });
    if (stopping_) return;
  }
  for (const auto& piece : answer.writes) {
    writeAllBytes(fd, piece);
    // Apart in time too, so that the client's reads see the pieces apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void AutomationEndpoint::serve(platform::UniqueFd connection, size_t index) {
  const auto line = readLine(connection.get(), index);
  if (!line) return;
  nlohmann::json request = nlohmann::json::parse(*line, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return;
  Script script;
  uint64_t releasesAtArrival = 0;
  {
    std::lock_guard lock(mutex_);
    connections_[index].request = request;
    releasesAtArrival = releases_;
    const auto found = scripts_.find(request.value("name", ""));
    script = found == scripts_.end() ? error("unavailable") : found->second;
  }
  changed_.notify_all();
  const Answer answer = script(request);
  writeAnswer(connection.get(), answer, releasesAtArrival);
  if (answer.close) return;
  // Silence: the connection stays open until the client leaves.
  char byte;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd entry{connection.get(), POLLIN, 0};
    if (::poll(&entry, 1, 20) > 0 && ::recv(connection.get(), &byte, 1, 0) <= 0) return;
  }
}

}  // namespace tw::testing
