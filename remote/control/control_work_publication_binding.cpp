#include "remote/control/control_work_publication_binding.hpp"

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

}  // namespace tw
