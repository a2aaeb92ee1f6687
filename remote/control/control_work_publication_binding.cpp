#include "remote/control/control_work_publication_binding.hpp"

#include "remote/protocol/remote_bytes.hpp"

namespace tw {

ControlWorkPublicationBinding ControlWorkPublicationBinding::fromJson(const json::Json& j) {
  return {json::required<ControlWorkPublicationIdentity>(j, "identity"),
          json::required<std::string>(j, "expectedAllocationToken")};
}

json::Json ControlWorkPublicationBinding::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "identity", identity);
  json::put(j, "expectedAllocationToken", expectedAllocationToken);
  return j;
}

Expected<void, RemoteError> ControlWorkPublicationBinding::validate() const {
  if (auto checked = identity.validate(); !checked) return checked;
  if (!RemoteBytes::uuid(expectedAllocationToken)) return Unexpected{RemoteFailure::forbidden};
  return {};
}

}  // namespace tw
