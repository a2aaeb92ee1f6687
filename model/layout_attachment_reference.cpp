#include "model/layout_attachment_reference.hpp"

namespace tw {

LayoutAttachmentReference LayoutAttachmentReference::fromJson(const json::Json& j) {
  return {json::required<int64_t>(j, "version"), json::required<std::vector<Screen>>(j, "screens")};
}

json::Json LayoutAttachmentReference::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "version", version);
  json::put(j, "screens", screens);
  return j;
}

}  // namespace tw
