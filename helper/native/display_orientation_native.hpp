#pragma once

#include <cstdint>

namespace tw {

// The native orientation change with a plain interface, so that it can be
// handed a context and a callback across the boundary of the display
// system's private framework. `uuid` is zero-terminated UTF-8. The callback,
// when given, receives `context` right before anything changes and admits by
// returning 0. The answer is the status of `platform::Orientation`.
using QuorvaneOrientationAdmission = int32_t (*)(void* context);

int32_t QuorvaneSetDisplayOrientationAdmitted(uint32_t displayID, const char* uuid, int32_t degrees, void* context,
                                              QuorvaneOrientationAdmission admission);

// The same without an admission step.
int32_t QuorvaneSetDisplayOrientation(uint32_t displayID, const char* uuid, int32_t degrees);

}  // namespace tw
