#include "controller/model/save_receipt.hpp"

namespace tw {

SaveReceipt SaveReceipt::fromJson(const json::Json& j, DateForm form) {
  return {json::required<Date>(j, "createdAt", form), json::required<std::vector<AppliedStep>>(j, "steps"),
          json::required<std::vector<Screen>>(j, "before"), json::required<std::vector<Screen>>(j, "after")};
}

json::Json SaveReceipt::toJson(DateForm form) const {
  json::Json j = json::Json::object();
  json::put(j, "createdAt", createdAt, form);
  json::put(j, "steps", steps);
  json::put(j, "before", before);
  json::put(j, "after", after);
  return j;
}

}  // namespace tw
