#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "geometry/layout_error.hpp"
#include "model/native_projection.hpp"
#include "model/profile.hpp"
#include "model/screen.hpp"

// The physical arrangement that a profile remembers (the canvas the user laid
// out to match the desk) and the native one macOS holds are two arrangements
// of the same screens that need not agree. A profile's native projection,
// where macOS had each screen when the physical arrangement was captured,
// ties one to the other. Pure functions over values.
namespace tw::PhysicalConfiguration {

// A projection of the connected `native` screens, each stored under the
// identity of the one `physical` screen on its screen key (else under its
// own identifier). The anchor stays that of `previous` while it names the
// same screen; otherwise it is the main display's identity, else the
// smallest. New projections are "routingPending".
NativeProjection capture(const std::vector<Screen>& native, const std::vector<Screen>& physical,
                         const std::optional<NativeProjection>& previous);

// A live native observation moved into the profile's coordinate space, every
// screen by one offset: through the projection where the profile has one,
// otherwise through the saved space and the restoration target. Never fails;
// what cannot be placed keeps the nearest answer that can.
std::vector<Screen> nativeObserved(const std::vector<Screen>& screens, const std::optional<Profile>& profile,
                                   std::string_view sourceDevice);

// The live screens at their canvas places: each remembered screen at its
// remembered origin, following any move macOS made since the capture unless
// the projection is out of date. Without a projection, the input as it is.
std::vector<Screen> canvasObserved(const std::vector<Screen>& screens, const std::optional<Profile>& profile);

// Whether the projection no longer describes the connected screens: its
// connected entries and the live screens differ in identity or screen key.
bool needsRebase(const std::vector<Screen>& screens, const std::optional<Profile>& profile);

// The connected screens at the places to restore. With a projection, every
// connected screen must be in it under its screen key; otherwise remembered
// places are filled in, a returning group is put back and the pieces are
// joined with the external monitors kept in place. A helperless Mac's
// screens keep their live layout around the remembered screen that ranks
// first. Refusals of the layout memory and of the joining pass through.
Expected<std::vector<Screen>, LayoutError> restorationTarget(const std::vector<Screen>& screens,
                                                             const Profile& profile,
                                                             const std::set<std::string>& original,
                                                             const std::vector<Screen>& connectionReference);

}  // namespace tw::PhysicalConfiguration
