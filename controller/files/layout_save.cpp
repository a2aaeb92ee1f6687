// The Apply action of the arrangement editor: the joined draft is previewed
// on the canvas while every Mac is checked again, then the draft goes to the
// coordinator as a desk edit or through the layout-apply transaction here.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/component_joining.hpp"
#include "geometry/external_layout.hpp"

namespace tw {
namespace {

constexpr char kSaveConflict[] = "다른 Mac에서 같은 항목이 변경되었습니다. 편집을 되돌린 뒤 다시 적용해 주세요.";
constexpr double kSavePreviewDuration = 0.32;

// Sets how the canvas animates the preview, then writes it with that animation.
void showApplyPreview(QuorvaneModel& model, std::optional<std::vector<Screen>> preview) {
  const bool animated = model.animationEnabled && !model.reduceMotion;
  model.layoutAnimationDuration = animated ? std::optional(kSavePreviewDuration) : std::nullopt;
  const auto animation = model.canvasAnimation();
  const auto hint = animation ? AnimationHint::animated(*animation) : AnimationHint();
  model.withAnimation(hint, [&] { model.applyPreviewScreens = std::move(preview); });
}

// Takes the preview down however the save ends, a destroyed coroutine frame
// included, so that editing is never left locked by a stale preview.
class ApplyPreviewGuard {
 public:
  explicit ApplyPreviewGuard(QuorvaneModel& model) : model_(&model) {}
  ~ApplyPreviewGuard() {
    if (model_) showApplyPreview(*model_, std::nullopt);
  }
  ApplyPreviewGuard(const ApplyPreviewGuard&) = delete;
  ApplyPreviewGuard& operator=(const ApplyPreviewGuard&) = delete;

 private:
  QPointer<QuorvaneModel> model_;
};

}  // namespace

QCoro::Task<> QuorvaneModel::save(ControlContext context) {
  if (displaySettings().blocksLayout() || editingLocked(context)) co_return;
  clearResolutionPreview();

  // A draft that cannot be joined is previewed as it is; the apply reports why.
  auto joined = ApplyLayout::connected(screens, anchorDevice(), false);
  const std::vector<Screen> preview = joined ? std::move(*joined) : screens.get();
  clearMovementGuides();
  showApplyPreview(*this, displayed(preview));
  const ApplyPreviewGuard guard(*this);

  co_await checkConnections(wallDate(), true, true, context);
  if (sharedEditConflict) {
    error = std::string(kSaveConflict);
    co_return;
  }
  if (coordinatorAddress) {
    co_await saveThroughCoordinator(std::nullopt, std::nullopt, std::nullopt, context);
    co_return;
  }

  LayoutApplyRequest request;
  request.screens = screens;
  request.remember = true;
  if (!observedScreens.empty()) request.expectedObservation = ExternalLayout::fingerprint(observedScreens);
  request.deferredEdits = deferredEdits();
  const bool applied = co_await apply(std::move(request), context);
  if (!applied) co_await checkConnections(wallDate(), true, true, context);
}

}  // namespace tw
