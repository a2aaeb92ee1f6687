#include "remote/enrolment/flow/remote_external_enrollment_sealed.hpp"

#include <array>

#include "remote/enrolment/flow/remote_external_enrollment_frame_keys.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

Expected<RemoteJSON::Object, RemoteError> parseSealed(std::string_view bytes, std::optional<std::string_view> requestHash) {
  auto members = object(bytes, sealedKeys, maximum);
  if (!members) return members;
  const auto& m = *members;
  const auto text = [&](const char* key) -> const std::string* {
    const auto& value = m.at(key);
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
  };
  const auto* phase = text("phase");
  const auto* hash = text("requestHash");
  const auto* iv = text("iv");
  const auto* ciphertext = text("ciphertext");
  const auto* tag = text("tag");
  const auto malformed = Unexpected{RemoteError(RemoteFailure::protocolError)};
  if (RemoteJSON::integer(bytes, "v") != 1 || !phase || *phase != "sealed" || !hash || !iv || !ciphertext || !tag ||
      (requestHash && *hash != *requestHash)) {
    return malformed;
  }
  if (!RemoteBytes::decode(*hash, digestBytes) || !RemoteBytes::decode(*iv, ivBytes) ||
      !RemoteBytes::decode(*tag, tagBytes)) {
    return malformed;
  }
  // An empty text is an empty ciphertext, which holds no credential.
  if (ciphertext->empty()) return Unexpected{RemoteError(RemoteFailure::limited)};
  const auto box = RemoteBytes::decode(*ciphertext);
  if (!box) return malformed;
  if (box->size() > mostCipherBytes) return Unexpected{RemoteError(RemoteFailure::limited)};
  return members;
}

}  // namespace tw::RemoteExternalEnrollmentProtocol
