// What arrives on the controller socket: frames (a 4-byte length, then the
// body) read from a socket pair as the background controller reads them,
// each body a settings client's request (with the password part of an
// authenticated one), answered by the controller's own handling over
// operations that succeed at once; and each body read as a reply, as the
// settings client reads one. A refusal is a value; frames written again read
// as the same bodies; accepted requests and replies written again read as
// the same; every answer is a reply that reads.

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/shell/app_controller_service.hpp"
#include "fuzz/fuzz_loop.hpp"
#include "fuzz/fuzz_support.hpp"
#include "links/app_controller_reply.hpp"
#include "links/app_controller_request.hpp"
#include "links/controller_socket.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace {

using tw::AppControllerService;
template <class T>
using Result = AppControllerService::Result<T>;

constexpr size_t kLargestInput = 65'536;  // within one socket pair's buffer

// The bodies of the frames of `bytes`, up to the first that fails.
std::vector<std::string> framesOf(std::string_view bytes) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) tw::fuzz::broken("a socket pair is made");
  tw::platform::UniqueFd reading(ends[0]);
  tw::platform::UniqueFd writing(ends[1]);
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t count = ::send(writing.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) tw::fuzz::broken("the input fits the socket pair");
    sent += size_t(count);
  }
  ::shutdown(writing.get(), SHUT_WR);
  std::vector<std::string> bodies;
  while (true) {
    auto body = tw::ControllerSocket::read(reading.get(), 1, tw::ControllerSocket::maximumBytes);
    if (!body) return bodies;
    bodies.push_back(std::move(*body));
  }
}

std::string framed(const std::vector<std::string>& bodies) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) tw::fuzz::broken("a socket pair is made");
  tw::platform::UniqueFd reading(ends[0]);
  tw::platform::UniqueFd writing(ends[1]);
  for (const auto& body : bodies) {
    if (!tw::ControllerSocket::write(writing.get(), body, 1)) tw::fuzz::broken("a body read can be written");
  }
  writing = {};
  std::string bytes;
  char buffer[4096];
  for (ssize_t count; (count = ::recv(reading.get(), buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, size_t(count));
  return bytes;
}

template <class T>
QCoro::Task<tw::Expected<T, tw::ControllerTransportError>> done(T value) {
  co_return value;
}
QCoro::Task<tw::Expected<void, tw::ControllerTransportError>> doneVoid() { co_return tw::Expected<void, tw::ControllerTransportError>(); }

QCoro::Task<> answer(std::string body, std::string& into) {
  auto performing = AppControllerService::perform(
      body, [](std::string, tw::RPCRequest) { return done(tw::RPCResponse{}); },
      [](std::string, tw::RPCRequest, std::string_view) { return done(tw::RPCResponse{}); },
      [](bool) { return done(std::vector<tw::DisplayConnectionEntry>{}); },
      [](tw::DisplayConnectionEntry) { return doneVoid(); }, [](std::string request) { return done(request); });
  into = co_await performing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > kLargestInput) return 0;
  const std::string_view bytes = fuzz::textOf(data, size);
  const auto bodies = framesOf(bytes);
  if (!bodies.empty()) {
    fuzz::require(framed(bodies) == bytes.substr(0, framed(bodies).size()),
                  "frames written again are the bytes they were read from");
  }
  for (const std::string& body : bodies) {
    const auto frame = AppControllerFrame::split(body);
    if (const auto request = json::decode<AppControllerRequest>(frame.json)) fuzz::requireRoundTrip(*request);
    if (const auto reply = json::decode<AppControllerReply>(body)) fuzz::requireRoundTrip(*reply);
    std::string answered;
    fuzz::runToEnd(answer(body, answered));
    const auto reply = json::decode<AppControllerReply>(answered);
    fuzz::require(reply.hasValue(), "every answer is a reply that reads");
    fuzz::requireRoundTrip(*reply);
  }
  return 0;
}
