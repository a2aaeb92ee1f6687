#include "remote/enrolment/flow/remote_external_enrollment_begin.hpp"

#include <array>

#include "remote/enrolment/flow/remote_external_enrollment_frame_keys.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_scope.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_tool_map.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

// 1 to 13 grantable capability names, strictly ascending.
std::optional<std::vector<std::string>> requestedCapabilities(const nlohmann::json& value) {
  if (!value.is_array() || value.empty() || value.size() > Scope::mostCapabilities) return std::nullopt;
  std::vector<std::string> caps;
  for (const auto& entry : value) {
    if (!entry.is_string()) return std::nullopt;
    auto name = entry.get<std::string>();
    if (!capabilities().contains(name) || (!caps.empty() && !(caps.back() < name))) return std::nullopt;
    caps.push_back(std::move(name));
  }
  return caps;
}

}  // namespace

Expected<Begin, RemoteError> parseBegin(std::string_view bytes) {
  auto members = object(bytes, beginKeys, maximum);
  if (!members) return Unexpected{members.error()};
  const auto& phase = members->at("phase");
  const auto& card = members->at("card");
  auto caps = requestedCapabilities(members->at("caps"));
  const auto shared = RemoteJSON::boolean(*members, "sharedApproval");
  if (RemoteJSON::integer(bytes, "v") != 1 || !phase.is_string() || phase.get<std::string>() != "begin" ||
      !card.is_object() || !caps || !shared) {
    return Unexpected{RemoteError(RemoteFailure::protocolError)};
  }
  // The card is read as the pairing card reader reads any card, from its
  // compact form.
  auto cardText = RemoteCanonicalJSON::encode(card, RemoteCanonicalJSON::Solidus::plain);
  if (!cardText) return Unexpected{cardText.error()};
  auto decoded = RemotePairingCard::decode(*cardText, "controller");
  if (!decoded) return Unexpected{decoded.error()};
  return Begin{std::move(*decoded), std::move(*caps), *shared};
}

}  // namespace tw::RemoteExternalEnrollmentProtocol
