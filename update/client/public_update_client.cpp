#include "update/client/public_update_client.hpp"

#include <string_view>

namespace tw {

namespace {

PublicUpdateError publicRefusal(const UpdateSession::Refusal& refusal) {
  switch (refusal.failure) {
    case UpdateSession::Failure::settings:
    case UpdateSession::Failure::transport:
      return PublicUpdateError::network;
    case UpdateSession::Failure::oversize:
      return PublicUpdateError::response;
    case UpdateSession::Failure::cancelled:
      return PublicUpdateError::cancelled;
    case UpdateSession::Failure::head:
      break;
  }
  const UpdateSession::Head& head = *refusal.head;
  if (head.status == 503) return PublicUpdateError::unavailable;
  if (head.status != 200) return PublicUpdateError::network;
  return PublicUpdateError::response;  // another address or content type
}

}  // namespace

QCoro::Task<Expected<PublicUpdateRelease, PublicUpdateCheckFailure>> PublicUpdateClient::check(
    platform::CancellationToken cancellation) const {
  if (cancellation.isCancelled()) co_return Unexpected{PublicUpdateCheckFailure(UpdateTaskCancelled{})};
  QNetworkRequest request(QUrl(QString::fromStdString(PublicUpdateRelease::origin() + "/v1/updates"), QUrl::StrictMode));
  request.setRawHeader("Accept", "application/json");
  const auto accept = [](const UpdateSession::Head& head) {
    return head.status == 200 && head.url == head.sent && head.isJson();
  };
  const UpdateSession session(limits);
  auto exchange = session.send(std::move(request), "GET", {}, accept, cancellation);
  auto reply = co_await exchange;
  if (!reply) co_return Unexpected{PublicUpdateCheckFailure(publicRefusal(reply.error()))};

  const std::string_view body(reply->body.constData(), static_cast<size_t>(reply->body.size()));
  auto release = PublicUpdateRelease::fromData(body);
  if (release) co_return std::move(*release);
  // The strict reader's refusals mean the answer could not be read at all.
  if (std::holds_alternative<RemoteError>(release.error())) {
    co_return Unexpected{PublicUpdateCheckFailure(PublicUpdateError::network)};
  }
  co_return Unexpected{PublicUpdateCheckFailure(std::get<PublicUpdateError>(release.error()))};
}

}  // namespace tw
