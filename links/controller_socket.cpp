#include "links/controller_socket.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "bundle/app_bundle.hpp"
#include "links/helper_session_password.hpp"
#include "links/signing_team.hpp"
#include "platform/mac/security/code_identity.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/clock_span.hpp"
#include "platform/runtime/files/controller_folder.hpp"
#include "platform/runtime/processes/pipe.hpp"

namespace tw {
namespace {

// The longest single wait, so that a deadline or a closing takes effect soon.
constexpr int kSocketWaitStepMs = 1000;

Unexpected<ControllerSocketError> socketFailure(std::string_view message) {
  return Unexpected{ControllerSocketError{std::string(message)}};
}

std::chrono::nanoseconds uptimeAfter(double seconds) {
  return platform::Clock::system().uptime() + platform::spanOfSeconds(seconds);
}

std::optional<std::string> resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The fixed clauses of a peer requirement around its two quoted values.
constexpr std::string_view kRequirementStart = "identifier \"";
constexpr std::string_view kRequirementMiddle =
    "\" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[subject.OU] = \"";
constexpr std::string_view kRequirementEnd = "\" and certificate leaf[field.1.2.840.113635.100.6.1.13] exists";

struct CompiledRequirement {
  std::string identifier;
  std::string team;
};

// Only requirements of the one form peerRequirement writes compile.
std::optional<CompiledRequirement> compileRequirement(std::string_view text) {
  if (!text.starts_with(kRequirementStart) || !text.ends_with(kRequirementEnd)) return std::nullopt;
  text.remove_prefix(kRequirementStart.size());
  text.remove_suffix(kRequirementEnd.size());
  const size_t middle = text.find(kRequirementMiddle);
  if (middle == std::string_view::npos) return std::nullopt;
  CompiledRequirement compiled{std::string(text.substr(0, middle)),
                               std::string(text.substr(middle + kRequirementMiddle.size()))};
  const auto quoted = [](const std::string& value) { return value.empty() || value.find('"') != std::string::npos; };
  if (quoted(compiled.identifier) || quoted(compiled.team)) return std::nullopt;
  return compiled;
}

}  // namespace

std::string_view ControllerSocket::identifier(PeerRole role) {
  return role == PeerRole::settings ? "com.vesk.Quorvane" : "com.vesk.Quorvane.background";
}

std::string ControllerSocket::endpoint(std::string_view rootID) {
  return platform::controllerFolder(rootID) + "/controller.sock";
}

Expected<platform::LocalSocketAddress, ControllerSocketError> ControllerSocket::address(const std::string& endpoint) {
  const auto address =
      endpoint.size() + 1 <= maximumAddressBytes ? platform::localSocketAddress(endpoint) : std::nullopt;
  if (!address) return socketFailure("백그라운드 연결 경로가 너무 깁니다.");
  return *address;
}

Expected<platform::UniqueFd, ControllerSocketError> ControllerSocket::connect(const std::string& endpoint) {
  platform::UniqueFd fd = platform::localStreamSocket();
  if (!fd) return socketFailure("백그라운드 연결을 만들지 못했습니다.");
  const auto target = address(endpoint);
  if (!target) return Unexpected{target.error()};
  if (platform::connectLocal(fd.get(), *target) != 0) return socketFailure("백그라운드 제어기에 연결하지 못했습니다.");
  platform::setNonBlocking(fd.get());
  return fd;
}

Expected<void, ControllerSocketError> ControllerSocket::transfer(int fd, std::span<char> buffer, bool writing,
                                                                 std::chrono::nanoseconds deadline) {
  const platform::Clock& clock = platform::Clock::system();
  size_t done = 0;
  while (done < buffer.size()) {
    const std::chrono::nanoseconds left = deadline - clock.uptime();
    if (left <= std::chrono::nanoseconds(0)) return socketFailure("백그라운드 응답 시간이 초과되었습니다.");
    const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const auto wait =
        platform::waitForSocket(fd, writing, static_cast<int>(std::min<int64_t>(leftMs, kSocketWaitStepMs)));
    if (wait == platform::SocketWait::failed) return socketFailure("백그라운드 연결이 끊겼습니다.");
    if (wait != platform::SocketWait::ready) continue;
    const ssize_t moved = platform::moveSome(fd, buffer.data() + done, buffer.size() - done, writing);
    if (moved == 0) return socketFailure("백그라운드 연결이 끊겼습니다.");
    if (moved < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return socketFailure("백그라운드 연결이 끊겼습니다.");
    }
    done += static_cast<size_t>(moved);
  }
  return {};
}

Expected<std::string, ControllerSocketError> ControllerSocket::read(int fd, double timeout, size_t maximum) {
  const std::chrono::nanoseconds deadline = uptimeAfter(timeout);
  unsigned char header[4];
  auto status = transfer(fd, std::span(reinterpret_cast<char*>(header), sizeof(header)), false, deadline);
  if (!status) return Unexpected{status.error()};
  const uint32_t length =
      (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | uint32_t{header[3]};
  if (length < 1 || length > maximum) return socketFailure("백그라운드 응답 크기가 올바르지 않습니다.");
  std::string body(length, '\0');
  status = transfer(fd, std::span(body.data(), body.size()), false, deadline);
  if (!status) {
    wipeString(body);
    return Unexpected{status.error()};
  }
  return body;
}

Expected<void, ControllerSocketError> ControllerSocket::write(int fd, std::string_view body, double timeout) {
  if (body.empty() || body.size() > maximumBytes) return socketFailure("백그라운드 요청 크기가 올바르지 않습니다.");
  const auto length = static_cast<uint32_t>(body.size());
  std::string frame(4 + body.size(), '\0');
  frame[0] = static_cast<char>(length >> 24);
  frame[1] = static_cast<char>(length >> 16);
  frame[2] = static_cast<char>(length >> 8);
  frame[3] = static_cast<char>(length);
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  auto status = transfer(fd, std::span(frame.data(), frame.size()), true, uptimeAfter(timeout));
  wipeString(frame);
  return status;
}

Expected<std::string, ControllerSocketError> ControllerSocket::request(std::string_view body,
                                                                       const std::string& endpoint,
                                                                       const Authenticate& authenticate,
                                                                       double timeout) {
  auto connection = connect(endpoint);
  if (!connection) return Unexpected{connection.error()};
  const platform::UniqueFd fd = std::move(connection).value();
  if (!authenticate(fd.get())) return socketFailure("백그라운드 앱의 서명을 확인하지 못했습니다.");
  auto sent = write(fd.get(), body, 2);
  if (!sent) return Unexpected{sent.error()};
  return read(fd.get(), timeout, maximumBytes);
}

std::optional<ControllerSocket::AuthenticatedPeer> ControllerSocket::authenticatedPeer(int fd,
                                                                                       const std::string& application) {
  const auto peer = platform::CodeIdentity::socketPeer(fd);
  if (!peer || peer->uid != ::getuid()) return std::nullopt;
  // A program replaced or removed since it started no longer resolves.
  const auto executable = resolvedPath(peer->executable);
  if (!executable) return std::nullopt;
  const auto running = platform::CodeIdentity::applicationOf(*executable);
  const auto expected = resolvedPath(application);
  if (!running || !expected) return std::nullopt;
  const auto identifier = AppBundle::at(*expected).identifier();
  if (!identifier || identifier->empty()) return std::nullopt;
  if (*running != *expected) return std::nullopt;
  return AuthenticatedPeer{{peer->pid, *executable, *running}, {*expected, *identifier}};
}

std::string ControllerSocket::peerRequirement(std::string_view identifier) {
  std::string text(kRequirementStart);
  text += identifier;
  text += kRequirementMiddle;
  text += signingTeam();
  text += kRequirementEnd;
  return text;
}

bool ControllerSocket::check(const AuthenticatedPeer& peer, std::string_view requirement) {
  const auto compiled = compileRequirement(requirement);
  // Every program of the installation is signed under the build's team, so
  // the team clause holds exactly when it names that team.
  if (!compiled || compiled->team != signingTeam()) return false;
  const bool installedPasses = compiled->identifier == peer.installed.identifier;
  const bool guestPasses = peer.guest.application == peer.installed.application;
  return installedPasses && guestPasses;
}

bool ControllerSocket::peerMatches(int fd, const std::string& application, std::optional<PeerRole> expectedRole) {
  if (!expectedRole) return false;
  const auto peer = authenticatedPeer(fd, application);
  return peer && check(*peer, peerRequirement(identifier(*expectedRole)));
}

}  // namespace tw
