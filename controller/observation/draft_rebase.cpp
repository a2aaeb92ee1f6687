#include "controller/model/quorvane_model.hpp"

namespace tw {

void QuorvaneModel::retainDeferredEdits(const std::vector<Screen>& edits, const std::vector<Screen>& editBaseline) {
  (void)edits;
  (void)editBaseline;
}

void QuorvaneModel::updateDirty() {}

}  // namespace tw
