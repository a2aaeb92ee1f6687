#include "model/profile.hpp"

namespace tw {

Expected<std::optional<CommittedDeskEdit>, QuorvaneError> Profile::committedDeskEdit() const {
  if (!appliedDeskEditID) return std::optional<CommittedDeskEdit>();
  const std::string outcome = appliedDeskOutcome.value_or("applied");
  if (outcome != "applied" && outcome != "saved") {
    return Unexpected{QuorvaneError("저장된 배치 요청 결과를 확인할 수 없습니다.")};
  }
  return std::optional<CommittedDeskEdit>(CommittedDeskEdit{*appliedDeskEditID, outcome});
}

Profile Profile::fromJson(const json::Json& j, DateForm form) {
  Profile p;
  p.name = json::required<std::string>(j, "name");
  p.positions = json::required<std::map<std::string, Frame>>(j, "positions");
  p.aliases = json::required<std::map<std::string, std::string>>(j, "aliases");
  p.peers = json::required<std::vector<Peer>>(j, "peers");
  p.updatedAt = json::required<Date>(j, "updatedAt", form);
  p.coordinateSpace = json::optional<std::string>(j, "coordinateSpace");
  p.screenRecords = json::optional<std::map<std::string, Screen>>(j, "screenRecords");
  p.appliedDeskEditID = json::optional<std::string>(j, "appliedDeskEditID");
  p.identityBindings = json::optional<std::map<std::string, std::string>>(j, "identityBindings");
  p.nativeProjection = json::optional<NativeProjection>(j, "nativeProjection");
  p.appliedDeskOutcome = json::optional<std::string>(j, "appliedDeskOutcome");
  p.textSizePreferences = json::optional<DisplayTextSizePreferences>(j, "textSizePreferences");
  p.attachmentReference = json::optional<LayoutAttachmentReference>(j, "attachmentReference");
  return p;
}

json::Json Profile::toJson(DateForm form) const {
  json::Json j = json::Json::object();
  json::put(j, "name", name);
  json::put(j, "positions", positions);
  json::put(j, "aliases", aliases);
  json::put(j, "peers", peers);
  json::put(j, "updatedAt", updatedAt, form);
  json::put(j, "coordinateSpace", coordinateSpace);
  json::put(j, "screenRecords", screenRecords);
  json::put(j, "appliedDeskEditID", appliedDeskEditID);
  json::put(j, "identityBindings", identityBindings);
  json::put(j, "nativeProjection", nativeProjection);
  json::put(j, "appliedDeskOutcome", appliedDeskOutcome);
  json::put(j, "textSizePreferences", textSizePreferences);
  json::put(j, "attachmentReference", attachmentReference);
  return j;
}

}  // namespace tw
