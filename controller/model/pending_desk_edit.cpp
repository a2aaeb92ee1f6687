#include "controller/model/pending_desk_edit.hpp"

namespace tw {

PendingDeskEdit PendingDeskEdit::fromJson(const json::Json& j, DateForm form) {
  return {json::required<std::string>(j, "address"),
          json::required<DeskEdit>(j, "edit"),
          json::required<Date>(j, "createdAt", form),
          json::required<std::vector<Screen>>(j, "baseline"),
          json::required<std::map<std::string, std::string>>(j, "baselineAliases"),
          json::required<bool>(j, "cancelRequested"),
          json::optional<std::vector<Screen>>(j, "deferredBaseline")};
}

json::Json PendingDeskEdit::toJson(DateForm form) const {
  json::Json j = json::Json::object();
  json::put(j, "address", address);
  json::put(j, "edit", edit);
  json::put(j, "createdAt", createdAt, form);
  json::put(j, "baseline", baseline);
  json::put(j, "baselineAliases", baselineAliases);
  json::put(j, "cancelRequested", cancelRequested);
  json::put(j, "deferredBaseline", deferredBaseline);
  return j;
}

}  // namespace tw
