#include "remote/agent/physical_panel_request.hpp"

#include <QByteArray>

namespace tw {
namespace {

// The permit is standard base64 with padding. Only the one text that encoding
// the bytes gives back is taken: no white space, no missing padding, no stray
// bits in the last character.
std::string decodePermit(const std::string& text) {
  const QByteArray encoded = QByteArray::fromStdString(text);
  const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.toBase64() != encoded) throw json::DecodeError("permit: expected standard base64");
  return decoded.decoded.toStdString();
}

}  // namespace

PhysicalPanelChoice PhysicalPanelChoice::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "uuid"), json::required<PhysicalPanelPower>(j, "mode")};
}

json::Json PhysicalPanelChoice::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "uuid", uuid);
  json::put(j, "mode", mode);
  return j;
}

PhysicalPanelForwardAuthorization PhysicalPanelForwardAuthorization::fromJson(const json::Json& j) {
  return {decodePermit(json::required<std::string>(j, "permit")), json::required<std::string>(j, "consentGeneration")};
}

json::Json PhysicalPanelForwardAuthorization::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "permit", QByteArray::fromStdString(permit).toBase64().toStdString());
  json::put(j, "consentGeneration", consentGeneration);
  return j;
}

PhysicalPanelRequest PhysicalPanelRequest::fromJson(const json::Json& j) {
  return {json::required<uint32_t>(j, "userID"),
          json::required<std::string>(j, "sessionID"),
          json::required<std::string>(j, "sessionEpoch"),
          json::required<uint32_t>(j, "auditID"),
          json::required<std::string>(j, "profileRevision"),
          json::required<std::string>(j, "workDisplayUUID"),
          json::required<std::vector<PhysicalPanelChoice>>(j, "panels"),
          json::required<std::vector<PhysicalPanelChoice>>(j, "locallyQualified"),
          json::required<double>(j, "expiresAt"),
          json::required<bool>(j, "readOnly"),
          json::optional<PhysicalPanelForwardAuthorization>(j, "forwardAuthorization"),
          json::required<bool>(j, "qualification")};
}

json::Json PhysicalPanelRequest::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "userID", userID);
  json::put(j, "sessionID", sessionID);
  json::put(j, "sessionEpoch", sessionEpoch);
  json::put(j, "auditID", auditID);
  json::put(j, "profileRevision", profileRevision);
  json::put(j, "workDisplayUUID", workDisplayUUID);
  json::put(j, "panels", panels);
  json::put(j, "locallyQualified", locallyQualified);
  json::put(j, "expiresAt", expiresAt);
  json::put(j, "readOnly", readOnly);
  json::put(j, "forwardAuthorization", forwardAuthorization);
  json::put(j, "qualification", qualification);
  return j;
}

}  // namespace tw
