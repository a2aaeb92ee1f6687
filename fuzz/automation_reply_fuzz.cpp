// What the automation endpoint answers the intent client: each input line is
// the reply line to one call, in the order of the calls, with "@ID@" standing
// for the call's own request id, which no input could know. A plain call
// takes the first line; a capture takes its announcement, its chunks and its
// release from the lines in turn. The strict reader that every reply passes
// through is checked on the whole input too. A refusal is a value; an
// accepted result reads as an object again, and an accepted capture is a
// whole picture of the announced size.
//
// The endpoint here answers from a thread of its own on a socket of the
// scratch folder, without the tests' endpoint's pauses between writes, so
// that each input takes a few calls' time.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_loop.hpp"
#include "fuzz/fuzz_support.hpp"
#include "intents/client/remote_automation_capture.hpp"
#include "intents/client/remote_automation_channel.hpp"
#include "intents/client/remote_automation_json.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/unix_socket_address.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace {

namespace client = tw::RemoteAutomationIntentClient;
using namespace std::chrono_literals;

constexpr int64_t kExpiresAt = 1'700'003'600'000;

// Answers every connection with the next reply, then closes it; none left,
// it closes at once.
class Endpoint {
 public:
  Endpoint() : path_((tw::fuzz::scratchFolder() / "endpoint.sock").string()) {
    listener_ = tw::platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = tw::platform::unixSocketAddress(path_);
    if (!listener_ || !address ||
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
        ::chmod(path_.c_str(), 0600) != 0 || ::listen(listener_.get(), 16) != 0) {
      tw::fuzz::broken("the endpoint listens");
    }
    std::thread([this] { serve(); }).detach();
  }

  const std::string& path() const { return path_; }

  void answer(std::vector<std::string> replies) {
    const std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
    next_ = 0;
  }

 private:
  void serve() {
    for (;;) {
      tw::platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection) handle(connection.get());
    }
  }

  void handle(int fd) {
    std::string request;
    char buffer[4096];
    while (request.empty() || request.back() != '\n') {
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
      if (count <= 0) return;
      request.append(buffer, size_t(count));
    }
    const auto parsed = nlohmann::json::parse(request, nullptr, false);
    const std::string id = parsed.is_object() ? parsed.value("id", "") : "";
    std::string reply;
    {
      const std::lock_guard lock(mutex_);
      if (next_ >= replies_.size()) return;
      reply = replies_[next_++];
    }
    for (size_t at = reply.find("@ID@"); at != std::string::npos; at = reply.find("@ID@", at + id.size())) {
      reply.replace(at, 4, id);
    }
    reply += '\n';
    for (size_t sent = 0; sent < reply.size();) {
      const ssize_t count = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) return;
      sent += size_t(count);
    }
  }

  std::string path_;
  tw::platform::UniqueFd listener_;
  std::mutex mutex_;
  std::vector<std::string> replies_;
  size_t next_ = 0;
};

struct Scene {
  tw::platform::ManualClock clock{1'700'000'000'000ms, 1h};
  Endpoint endpoint;
  std::string credential = (tw::fuzz::scratchFolder() / "credential.json").string();

  Scene() {
    const nlohmann::ordered_json document = {{"v", 1},
                                             {"purpose", "twk-automation-v1"},
                                             {"endpoint", endpoint.path()},
                                             {"token", "twk_auto_v1." + std::string(43, 'A')},
                                             {"expiresAt", kExpiresAt}};
    tw::fuzz::writeScratchFile(credential, document.dump());
    if (::chmod(credential.c_str(), 0600) != 0) tw::fuzz::broken("the credential can be made private");
  }
};

Scene& scene() {
  static Scene* made = new Scene;
  return *made;
}

using CaptureOutcome = tw::Expected<client::Bound<std::vector<uint8_t>>, client::Failure>;

// A capture of the display.
QCoro::Task<> capture(Scene& own, std::optional<CaptureOutcome>& into) {
  const tw::platform::CancellationToken never;
  auto capturing = client::captureResult("display", own.credential, own.clock, never);
  auto outcome = co_await capturing;
  into.emplace(std::move(outcome));
}

void checkStrictReader(std::string_view text) {
  const auto object = client::JSON::object(text, client::lineMaximum);
  if (!object) return;
  const auto again = client::JSON::object(object->dump(), client::lineMaximum);
  tw::fuzz::require(again.hasValue() && *again == *object, "an accepted object, written out, reads the same");
  for (const auto& [key, value] : object->items()) {
    const auto integer = client::JSON::integer(text, key);
    if (integer) {
      tw::fuzz::require(value.is_number_unsigned() && value.get<int64_t>() == *integer,
                        "a bare integer reads as the number the parser saw");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4 * client::lineMaximum) return 0;
  const std::string_view text = tw::fuzz::textOf(data, size);
  checkStrictReader(text);
  Scene& own = scene();
  const auto lines = tw::fuzz::linesOf(text);
  if (lines.empty()) return 0;

  own.endpoint.answer({lines.front()});
  const std::atomic<bool> cancelled{false};
  const auto result = client::request("twk_status", nlohmann::json::object(), own.credential, std::nullopt, own.clock,
                                      cancelled);
  if (result) {
    tw::fuzz::require(client::JSON::object(*result, client::lineMaximum).hasValue(),
                      "an accepted result reads as an object");
  }

  own.endpoint.answer(lines);
  std::optional<CaptureOutcome> picture;
  tw::fuzz::runToEnd(capture(own, picture));
  if (*picture) {
    const auto& bytes = (*picture)->value;
    tw::fuzz::require(bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[bytes.size() - 2] == 0xFF &&
                          bytes.back() == 0xD9,
                      "an accepted capture is a whole picture");
  }
  return 0;
}
