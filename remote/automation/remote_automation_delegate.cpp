#include "remote/automation/remote_automation_delegate.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "base/scope_exit.hpp"
#include "remote/automation/remote_automation_issuance_id.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw::RemoteAutomationDelegate {
namespace {

using Failed = Unexpected<RemoteError>;
using Granted = Expected<platform::crypto::SecretBytes, RemoteError>;

constexpr std::array<std::string_view, 2> kReplyKeys{"credential", "expiresAt"};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The first non-empty part of a content type between ";" separators.
std::optional<std::string> mediaType(std::string_view header) {
  for (size_t start = 0; start <= header.size();) {
    const size_t end = std::min(header.find(';', start), header.size());
    const std::string_view part = trimmed(header.substr(start, end - start));
    if (!part.empty()) {
      std::string lower(part);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return lower;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<RemoteError> delegateHeadFailure(const RemoteRelayHead& head) {
  if (validDelegateResponse(head)) return std::nullopt;
  return RemoteError(RemoteFailure::forbidden);
}

// The reply's checks after it has arrived whole: its object, its expiry as
// the bare integer asked for, and a credential the grant contract takes.
Granted readReply(const RemoteAutomationGrantContract::Request& request, std::span<const uint8_t> body,
                  std::string_view hostID, int64_t now) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  auto reply = RemoteJSON::object(text, kReplyKeys, replyMaximum);
  if (!reply) return Failed{reply.error()};
  const ScopeExit wipe([&] {
    for (auto& [name, value] : *reply) {
      if (value.is_string()) platform::crypto::wipeSecret(value.get_ref<std::string&>());
    }
  });
  if (RemoteJSON::integer(text, "expiresAt") != request.expiresAt()) return Failed{RemoteError(RemoteFailure::protocolError)};
  if (!RemoteAutomationGrantContract::delegateIssuanceID(*reply, request, hostID, now)) {
    return Failed{RemoteError(RemoteFailure::protocolError)};
  }
  auto written = RemoteCanonicalJSON::encode(RemoteJSON::Value(*reply), RemoteCanonicalJSON::Solidus::plain);
  if (!written) return Failed{written.error()};
  platform::crypto::SecretBytes result(
      std::span(reinterpret_cast<const uint8_t*>(written->data()), written->size()));
  platform::crypto::wipeSecret(*written);
  return result;
}

}  // namespace

bool validDelegateResponse(const RemoteRelayHead& head) {
  if (head.status != 200 || !head.sameAddress) return false;
  if (head.announcedLength && *head.announcedLength > static_cast<int64_t>(replyMaximum)) return false;
  return head.contentType && mediaType(*head.contentType) == "application/json";
}

QCoro::Task<Expected<platform::crypto::SecretBytes, RemoteError>> automationGrant(
    const RemoteManagement& management, RemoteAutomationGrantContract::Request request, std::string freshNativeToken,
    std::optional<Sender> sending) {
  const ScopeExit wipeToken([&] { platform::crypto::wipeSecret(freshNativeToken); });
  // 1-7. The token's form, then the signed request.
  if (!RemoteBytes::decode(freshNativeToken, 32)) co_return Failed{RemoteError(RemoteFailure::protocolError)};
  auto prepared = management.prepare("delegate", request.body().get<RemoteJSON::Object>(), freshNativeToken);
  if (!prepared) co_return Failed{prepared.error()};
  // 8, 9. The answer, by the caller's sender or streamed on our own session.
  Expected<RemoteRelayAnswer, RemoteError> answer = Failed{RemoteError(RemoteFailure::indeterminate)};
  if (sending) {
    answer = co_await (*sending)(*prepared);
  } else {
    RemoteRelayLimits limits{replyMaximum, delegateHeadFailure};
    answer = co_await management.exchange(std::move(*prepared), std::move(limits));
  }
  if (!answer) co_return Failed{answer.error()};
  if (!validDelegateResponse(answer->head) || answer->body.size() > replyMaximum) {
    co_return Failed{RemoteError(RemoteFailure::forbidden)};
  }
  // 10-13.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(management.clock().wallNow()).count();
  co_return readReply(request, answer->body.bytes(), management.identity().id(), now);
}

}  // namespace tw::RemoteAutomationDelegate
