#pragma once

#include <string>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "observation/host_observation_stamp.hpp"

namespace tw {

namespace platform {
class Displays;
}  // namespace platform

// This Mac's observation stamp: short texts, each of which changes when its
// state changes, so that the application can tell cheaply whether it must
// read this Mac again. The session and the two token holders live as long as
// the process; a resident helper polled often re-derives only what changed.
namespace NativeObservationStamp {

// How long the live edge regions may take before the stamp goes without a
// geometry token.
inline constexpr double regionTimeout = 0.15;
// The online list the rotations are read from has room for this many displays.
inline constexpr size_t rotationCapacity = 32;

// A random upper-case UUID made on first use; every process has its own.
const std::string& session();

// "number:degrees" of every online display, degrees rounded half away from
// zero, sorted as text and joined with "|"; the empty text for no displays.
Expected<std::string, QuorvaneError> rotationText(const platform::Displays& displays);

// Reads the stamp of this Mac now; any failing step ends the read.
Expected<HostObservationStamp, QuorvaneError> read();

}  // namespace NativeObservationStamp
}  // namespace tw
