#include "update/client/personal_update_client.hpp"

#include <nlohmann/json.hpp>
#include <set>

namespace tw {

namespace {

const Unexpected<PersonalUpdateError> kMalformed{PersonalUpdateError::response};

PersonalUpdateError personalRefusal(UpdateSession::Failure failure) {
  switch (failure) {
    case UpdateSession::Failure::settings:
    case UpdateSession::Failure::transport:
      return PersonalUpdateError::network;
    case UpdateSession::Failure::head:
    case UpdateSession::Failure::oversize:
      return PersonalUpdateError::response;
    case UpdateSession::Failure::cancelled:
      return PersonalUpdateError::cancelled;
  }
  return PersonalUpdateError::network;
}

// The service's failure codes; any other is network.
PersonalUpdateError serviceFailure(const nlohmann::json& object) {
  const auto code = object.find("code");
  if (code == object.end() || !code->is_string()) return PersonalUpdateError::network;
  const auto& text = code->get_ref<const std::string&>();
  if (text == "DEVICE_ACTIVATION_REQUIRED") return PersonalUpdateError::registration;
  if (text == "DEVICE_APPROVAL_PENDING") return PersonalUpdateError::pending;
  if (text == "DEVICE_REVOKED") return PersonalUpdateError::revoked;
  if (text == "RELEASE_UNAVAILABLE") return PersonalUpdateError::unavailable;
  return PersonalUpdateError::network;
}

bool hasExactlyMembers(const nlohmann::json& object, const std::set<std::string>& names) {
  if (object.size() != names.size()) return false;
  for (const auto& [name, value] : object.items()) {
    if (names.count(name) == 0) return false;
  }
  return true;
}

}  // namespace

Expected<PersonalUpdateReply, PersonalUpdateError> PersonalUpdateClient::parse(std::string_view body, int status,
                                                                               std::string_view operation) const {
  if (body.size() > replyMaximum) return kMalformed;
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    // A syntax error, or a number too large for a double ("1e999"), which
    // the parser throws apart from its syntax errors.
    return Unexpected{PersonalUpdateError::network};
  }
  if (!object.is_object()) return kMalformed;
  if (status < 200 || status > 299) return Unexpected{serviceFailure(object)};

  const auto schema = object.find("schema");
  if (schema == object.end() || !schema->is_number() || schema->get<double>() != 1.0) return kMalformed;
  const auto device = object.find("deviceId");
  if (device == object.end() || !device->is_string() || device->get<std::string>() != identity.deviceID()) {
    return kMalformed;
  }
  if (operation == "enroll") {
    if (!hasExactlyMembers(object, {"schema", "deviceId", "status"})) return kMalformed;
    const auto& state = object["status"];
    if (!state.is_string() || (state != "pending" && state != "approved")) return kMalformed;
    return PersonalUpdateReply{PersonalUpdateReply::Enrollment{state.get<std::string>()}};
  }
  if (operation == "check") {
    if (!hasExactlyMembers(object, {"schema", "deviceId", "release"})) return kMalformed;
    const auto& offered = object["release"];
    if (offered.is_null()) return PersonalUpdateReply{PersonalUpdateReply::Release{}};
    if (!offered.is_object()) return kMalformed;
    auto release = PersonalUpdateRelease::fromJson(offered, config);
    if (!release) return Unexpected{release.error()};
    return PersonalUpdateReply{PersonalUpdateReply::Release{std::move(*release)}};
  }
  return kMalformed;
}

QCoro::Task<Expected<PersonalUpdateReply, PersonalUpdateError>> PersonalUpdateClient::request(
    std::string operation, platform::CancellationToken cancellation) const {
  if (cancellation.isCancelled()) co_return Unexpected{PersonalUpdateError::cancelled};
  const auto body = identity.proof(operation, config, version);
  if (!body) co_return Unexpected{body.error()};
  QUrl url = config.serviceURL;
  url.setPath(QString::fromStdString("/v1/" + operation));
  QNetworkRequest request(url);
  request.setRawHeader("Content-Type", "application/json");
  request.setRawHeader("Accept", "application/json");
  // The content type is judged on every status, failures included.
  const auto accept = [](const UpdateSession::Head& head) { return head.isJson(); };
  const UpdateSession session(limits);
  auto exchange = session.send(std::move(request), "POST", QByteArray::fromStdString(*body), accept, cancellation);
  auto reply = co_await exchange;
  if (!reply) co_return Unexpected{personalRefusal(reply.error().failure)};
  const std::string_view text(reply->body.constData(), static_cast<size_t>(reply->body.size()));
  co_return parse(text, reply->head.status, operation);
}

}  // namespace tw
