// When a display changes its size in points, the displays attached to its
// edges are moved so that they keep touching it where they did, and the
// result is applied like an automatic restore.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/observation/restoring_layout_scope.hpp"
#include "geometry/attachment_reference.hpp"
#include "geometry/edge_attachment.hpp"
#include "geometry/external_layout.hpp"
#include "observation/layout_connection_record.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

constexpr const char* kResizedAttachmentsFailed = "해상도는 반영됐지만 기존 변 위치를 복원하지 못했습니다.";

bool someScreenResized(const std::vector<Screen>& observed, const std::vector<Screen>& before) {
  return std::any_of(observed.begin(), observed.end(), [&](const Screen& screen) {
    return std::any_of(before.begin(), before.end(), [&](const Screen& old) {
      return old.id() == screen.id() &&
             (old.frame.width != screen.frame.width || old.frame.height != screen.frame.height);
    });
  });
}

}  // namespace

QCoro::Task<bool> QuorvaneModel::preserveResizedAttachments(std::vector<Screen> observed, Profile profile,
                                                            ControlContext context) {
  if (profile.nativeProjection || observationMonitor.preservesTarget() || !attachmentBaseline) co_return false;
  const auto baselineReference = AttachmentReference::init(*attachmentBaseline);
  if (!baselineReference || !AttachmentReference::matchesTopology(*baselineReference, observed)) co_return false;
  if (!someScreenResized(observed, *attachmentBaseline)) co_return false;

  std::optional<LayoutAttachmentReference> chosen;
  for (const auto& candidate : {profile.attachmentReference, attachmentBasis, baselineReference}) {
    if (candidate && AttachmentReference::matchesTopology(*candidate, observed)) {
      chosen = candidate;
      break;
    }
  }
  attachmentBasis = chosen;
  std::optional<std::string> anchor;
  for (const auto& [device, address] : addresses) {
    if (address.empty()) {
      anchor = device;
      break;
    }
  }
  const auto target = EdgeAttachment::resized(observed, chosen->screens, anchor, true);
  if (!target) {
    // The new sizes stand as they are; the next resize is judged against them.
    attachmentBaseline = observed;
    co_return true;
  }

  const auto bytes = platform::readFileContents(profileFile(profileName).string());
  if (!bytes) {
    error = bytes.error();
    co_return true;
  }
  const auto stored = json::decode<Profile>(*bytes, DateForm::referenceSeconds);
  if (!stored) {
    error = stored.error();
    co_return true;
  }
  const auto storedTarget = LayoutConnectionRecord::targetOf(*stored);
  const auto givenTarget = LayoutConnectionRecord::targetOf(profile);
  if (!storedTarget || !givenTarget) {
    error = (!storedTarget ? storedTarget.error() : givenTarget.error()).message;
    co_return true;
  }
  // The profile changed on disk since the caller read it: not this change's to apply.
  if (*storedTarget != *givenTarget) co_return true;

  const QPointer<QuorvaneModel> self(this);
  const RestoringLayoutScope restoring(*this);
  const auto keptScreens = screens.get();
  const auto keptBaseline = baseline;
  const auto keptAliases = aliases.get();
  const bool wasDirty = dirty;
  aliases = baselineAliases;

  LayoutApplyRequest request;
  request.screens = *target;
  request.remember = true;
  request.expectedObservation = ExternalLayout::fingerprint(observed);
  request.expectedProfileData = *bytes;
  request.preserveExactTarget = true;
  request.attachmentReference = chosen;
  const bool applied = co_await apply(std::move(request), std::move(context));
  if (!self) co_return true;

  if (wasDirty) {
    // The user's unsaved edits stay on top of the applied arrangement.
    rebaseEditor(keptScreens, keptBaseline, baseline);
    aliases = keptAliases;
    updateDirty();
  }
  if (!applied) status = std::string(kResizedAttachmentsFailed);
  co_return true;
}

}  // namespace tw
