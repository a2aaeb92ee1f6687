#include "helper/core/preview_gate.hpp"

#include "helper/native/display_settings_control_preview.hpp"
#include "platform/runtime/files/data_directory.hpp"

namespace tw {

HelperOutcome withoutPreview(const std::function<HelperOutcome()>& body) {
  return DisplaySettingsControl::withoutPreview(DisplaySettingsPreviewStore{dataDirectory()}, body);
}

}  // namespace tw
