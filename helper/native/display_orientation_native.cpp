#include "helper/native/display_orientation_native.hpp"

#include "platform/mac/displays/orientation.hpp"

namespace tw {

int32_t QuorvaneSetDisplayOrientationAdmitted(uint32_t displayID, const char* uuid, int32_t degrees, void* context,
                                              QuorvaneOrientationAdmission admission) {
  if (uuid == nullptr) return platform::Orientation::badArgument;
  platform::Orientation::Admission step;
  if (admission != nullptr) step = [&] { return admission(context); };
  return platform::Orientation::system()->setOrientation(displayID, uuid, degrees, step);
}

int32_t QuorvaneSetDisplayOrientation(uint32_t displayID, const char* uuid, int32_t degrees) {
  return QuorvaneSetDisplayOrientationAdmitted(displayID, uuid, degrees, nullptr, nullptr);
}

}  // namespace tw
