// What the model remembers about an arrangement once it is in force: the
// reference that keeps displays attached, and the observation monitor's
// idea of the arrangement in force.

#include <algorithm>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "geometry/attachment_reference.hpp"
#include "geometry/external_layout.hpp"

namespace tw {

void QuorvaneModel::noteAppliedLayout(bool explicitApply) {
  if (environment_.services.noteAppliedLayout) {
    environment_.services.noteAppliedLayout(*this, explicitApply);
    return;
  }
  std::vector<Screen> connected;
  std::copy_if(observedScreens.begin(), observedScreens.end(), std::back_inserter(connected),
               [](const Screen& screen) { return screen.isConnected(); });
  attachmentBaseline = connected;
  // A saved reference keeps displays attached as the user saved them, even
  // when what is observed now differs.
  const auto profile = committedProfile();
  if (profile && profile->attachmentReference) {
    attachmentBasis = profile->attachmentReference;
  } else {
    attachmentBasis = AttachmentReference::init(connected);
  }
  observationMonitor.applied(ExternalLayout::topology(connectedDeskScreens(observedScreens)),
                             ExternalLayout::fingerprint(observedScreens), explicitApply);
  (void)persistConnectionRecord();
}

}  // namespace tw
