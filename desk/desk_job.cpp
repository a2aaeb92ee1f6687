#include "desk/desk_job.hpp"

namespace tw {

bool DeskJob::isTerminal(std::string_view state) {
  return state == applied || state == saved || state == failed || state == cancelled || state == expired;
}

bool DeskJob::queuedBefore(const DeskJob& a, const DeskJob& b) {
  if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
  return a.edit.id < b.edit.id;
}

DeskJob DeskJob::fromJson(const json::Json& j, DateForm form) {
  return {json::required<DeskEdit>(j, "edit"), json::required<std::string>(j, "state"),
          json::optional<std::string>(j, "error"), json::required<Date>(j, "createdAt", form)};
}

json::Json DeskJob::toJson(DateForm form) const {
  json::Json j = json::Json::object();
  json::put(j, "edit", edit);
  json::put(j, "state", state);
  json::put(j, "error", error);
  json::put(j, "createdAt", createdAt, form);
  return j;
}

}  // namespace tw
