#include "dispatcher/native_issuing.hpp"

#include <QUuid>

#include "controller/model/quorvane_model.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw {

std::string nativeRequestIdentifier() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

Expected<std::string, RemoteError> nativeRequestDigest(std::string_view requestID, const RemoteJSON::Object& args) {
  auto encoded = RemoteCanonicalJSON::encode(RemoteJSON::Value(args), RemoteCanonicalJSON::Solidus::escaped);
  if (!encoded) return Unexpected{encoded.error()};
  const std::string bytes = std::string(requestID) + *encoded;
  return RemoteBytes::id({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

std::optional<RemoteProfileGuard> ownerProfileGuard(const QuorvaneModel* owner) {
  if (owner == nullptr || !owner->remoteProfileTarget) return std::nullopt;
  return RemoteProfileGuard::of(*owner->remoteProfileTarget);
}

QCoro::Task<Expected<RemoteNativePermit, RemoteError>> issueNativePermit(NativeIssuing issuing,
                                                                         RemoteExecutionContext context,
                                                                         RemoteJSON::Object args,
                                                                         bool includeProfileGuard) {
  const std::optional<std::string> authority = issuing.authority ? issuing.authority(context) : std::nullopt;
  if (!authority) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  const std::string generation = issuing.leases->currentGeneration(context.peer);
  const Expected<void, RemoteError> refreshed = co_await issuing.current(context);
  if (!refreshed) co_return Unexpected{refreshed.error()};

  const std::string requestID = nativeRequestIdentifier();
  const std::optional<RemoteProfileGuard> guard =
      includeProfileGuard ? ownerProfileGuard(issuing.owner.data()) : std::nullopt;
  const auto digest = nativeRequestDigest(requestID, args);
  if (!digest) co_return Unexpected{digest.error()};
  co_return issuing.leases->create(context, *authority, generation, *digest, guard);
}

}  // namespace tw
