// The issuer node's harness: runs the channel on its standard streams as the
// node mode would (creation, the start, the request, then one reply line),
// and reports how it ended on standard error as "ok" or "<code> <stage>".
// The test that starts it builds the descriptor arrangements around it.
//
//   tw_issuer_node_child [--now-offset S] [MODE [ARG...]]
//
// MODE: `converse` (the default) seals a credential of the request with the
// host key of scalar 6 and sends it; `lines N...` sends lines of N bytes
// each (line feed included) instead; `swap-output` puts descriptor 3 on
// standard output after the start and asks for the output; `orphan` waits
// after the start until its parent has gone and asks for the output;
// `bind-early` asks for liveness with an expiry before any request;
// `other-expiry` asks for liveness with the request's expiry plus one;
// `parent PROGRAM` stands in as the client for a child of its own in mode
// `orphan`, and exits right after the challenge.

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/p256_key.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "remote/automation/remote_issuer_node_channel.hpp"
#include "remote/automation/remote_issuer_node_json.hpp"
#include "remote/protocol/remote_actor_proof.hpp"

namespace {

using namespace tw;
using namespace tw::RemoteIssuerNodeChannel;

int report(const Channel* channel, const Expected<void, RemoteError>& result) {
  if (result) {
    std::fprintf(stderr, "ok\n");
    return 0;
  }
  const auto* own = result.error().issuerNodeFailure();
  const std::string code = own ? own->code : result.error().description();
  std::fprintf(stderr, "%s %s\n", code.c_str(), channel ? channel->diagnosticStage().c_str() : "none");
  return 1;
}

Expected<void, RemoteError> converse(Channel& channel, const Request& request) {
  std::array<uint8_t, 32> scalar{};
  scalar[31] = 6;
  const auto host = platform::crypto::P256PrivateKey::fromScalar(scalar);
  if (!host) return Unexpected{RemoteError(host.error())};
  const int64_t expiresAt = request.value().expiresAt();
  const std::string plaintext = "{\"credential\":\"" + std::string(remoteCredentialPrefix) +
                                encode(std::vector<uint8_t>(32, 0x33)) +
                                "\",\"expiresAt\":" + std::to_string(expiresAt) + "}";
  const auto sealed = request.seal(
      std::span(reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size()), *host);
  if (!sealed) return Unexpected{sealed.error()};
  return channel.send(*sealed, expiresAt, [] { return Expected<void, RemoteError>(); });
}

Expected<void, RemoteError> lines(Channel& channel, const std::vector<std::string>& sizes) {
  for (const auto& size : sizes) {
    const std::string message(static_cast<size_t>(std::stoul(size)) - 1, 'x');
    if (auto sent = channel.send(message, std::nullopt, [] { return Expected<void, RemoteError>(); }); !sent) {
      return sent;
    }
  }
  return {};
}

// Stands in as the client of a child of its own, then leaves it behind.
int parent(const std::string& program) {
  int input[2], output[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output) != 0) {
    return 2;
  }
  const auto child = platform::spawnProgram(program, {"orphan"}, std::nullopt, {input[1], output[1], STDERR_FILENO});
  if (!child) return 2;
  ::close(input[1]);
  ::close(output[1]);
  const std::string start =
      "{\"v\":1,\"phase\":\"start\",\"clientNonce\":\"" + encode(std::vector<uint8_t>(32, 0x11)) + "\"}\n";
  if (::send(input[0], start.data(), start.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(start.size())) return 2;
  char byte = 0;
  while (::recv(output[0], &byte, 1, 0) == 1 && byte != '\n') {
  }
  std::printf("%d\n", *child);
  std::fflush(stdout);
  return byte == '\n' ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  int64_t nowOffset = 0;
  if (arguments.size() >= 2 && arguments[0] == "--now-offset") {
    nowOffset = std::stoll(arguments[1]);
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  const std::string mode = arguments.empty() ? "converse" : arguments[0];
  if (mode == "parent" && arguments.size() == 2) return parent(arguments[1]);

  const platform::Clock& clock = platform::Clock::system();
  auto created = Channel::create(clock, platform::CancellationToken());
  if (!created) return report(nullptr, Unexpected{created.error()});
  Channel& channel = *created;
  if (mode == "bind-early") return report(&channel, channel.requireLive(1));
  if (auto started = channel.start(); !started) return report(&channel, started);

  if (mode == "swap-output") {
    ::dup2(3, STDOUT_FILENO);
    ::close(3);
    return report(&channel, channel.requireOutput());
  }
  if (mode == "orphan") {
    const pid_t original = ::getppid();
    for (int turn = 0; turn < 200 && ::getppid() == original; ++turn) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return report(&channel, channel.requireOutput());
  }

  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow()).count() + nowOffset;
  auto request = channel.request(now);
  if (!request) return report(&channel, Unexpected{request.error()});
  if (mode == "other-expiry") return report(&channel, channel.requireLive(request->value().expiresAt() + 1));
  if (mode == "lines") return report(&channel, lines(channel, {arguments.begin() + 1, arguments.end()}));
  return report(&channel, converse(channel, *request));
}
