#pragma once

#include <QPointer>
#include <optional>
#include <utility>

#include "controller/model/quorvane_model.hpp"
#include "desk/layout_restore_activity.hpp"

namespace tw {

// Holds the restore activity and `isRestoringLayout` while this Mac restores
// an arrangement: the activity is finished and the flag cleared on every way
// out, a destroyed coroutine frame included. Failing to open the activity
// (another restore may hold it) is no reason to stop.
class RestoringLayoutScope {
 public:
  explicit RestoringLayoutScope(QuorvaneModel& model) : model_(&model) {
    if (auto started = LayoutRestoreActivity::start(model.storage)) activity_.emplace(std::move(*started));
    model.isRestoringLayout = true;
  }
  ~RestoringLayoutScope() {
    if (activity_) activity_->finish();
    if (model_) model_->isRestoringLayout = false;
  }
  RestoringLayoutScope(const RestoringLayoutScope&) = delete;
  RestoringLayoutScope& operator=(const RestoringLayoutScope&) = delete;

 private:
  QPointer<QuorvaneModel> model_;
  std::optional<LayoutRestoreActivity> activity_;
};

}  // namespace tw
