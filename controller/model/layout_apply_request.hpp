#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/layout_attachment_reference.hpp"
#include "model/screen.hpp"

namespace tw {

// What one run of the layout-apply transaction is asked to do: the draft to
// apply to every Mac and how the run is to treat what it finds.
struct LayoutApplyRequest {
  std::vector<Screen> screens;
  bool remember = false;
  // Refuse when the observed arrangement's fingerprint is no longer this.
  std::optional<std::string> expectedObservation;
  // Refuse when the profile file's bytes are no longer these.
  std::optional<std::string> expectedProfileData;
  std::vector<Screen> deferredEdits;
  bool temporaryConnectionRepair = false;
  bool preserveExactTarget = false;
  std::optional<LayoutAttachmentReference> attachmentReference;
  bool preserveMatchingDiagnostic = false;
  bool allowUnresolvedConnectionReturn = false;
};

}  // namespace tw
