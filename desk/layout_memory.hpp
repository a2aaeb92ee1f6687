#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/date.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "desk/display_identity_catalog.hpp"
#include "geometry/layout_memory_matches.hpp"
#include "model/profile.hpp"
#include "model/screen.hpp"

// Where each display stood, remembered by the identity of its physical
// monitor rather than by the Mac-local display number, and how displays are
// put back there when the same monitors return. Pure functions over profiles,
// screens and the identity catalog; text keys compare under canonical
// equivalence.
//
// A position key is a screen's physical identifier, or its temporary key
// while its monitor is not identified. Older profiles may also hold
// "assigned:" + custom name keys, which `positions` moves to the identifier.
namespace tw::LayoutMemory {

using Positions = decltype(Profile::positions);

// The coordinate space of every profile written here.
inline constexpr std::string_view kDesktopAbsolute = "desktop-absolute-v1";

// The profile's positions with legacy "assigned:" keys moved to the
// identifier their custom name belongs to; such a frame is dropped when the
// identifier already has one.
Positions positions(const Profile& profile);

// The key under which `positions` holds the screen: its identifier, else its
// temporary key.
std::optional<std::string> key(const Screen& screen, const Positions& positions);

// The screen's key in the profile. A screen that comes back unidentified on a
// screen key where one identified monitor was saved is found under that
// monitor's identifier.
std::optional<std::string> key(const Screen& screen, const Profile& profile);

// The profile to save for `screens` at `now`, keeping every position of the
// previous profile for displays not among them. Fails when two screens share
// a physical identifier.
Expected<Profile, QuorvaneError> remembering(const std::vector<Screen>& screens, const std::optional<Profile>& previous,
                                             const std::string& name, const decltype(Profile::aliases)& aliases,
                                             const std::vector<Peer>& peers, Date now);

// The profile with the temporary keys of displays that the catalog (and the
// profile's own records) now recognise folded into their identifiers.
// Unrecognised, ambiguous or conflicting temporary keys stay.
Profile reconciled(const Profile& profile, const DisplayIdentityCatalog& identities);

// Every screen moved to its saved origin. Fails unless the screens and the
// saved positions match one to one.
Expected<std::vector<Screen>, QuorvaneError> restored(const std::vector<Screen>& screens, const Profile& profile);

// The connected screens, each with a saved position moved to it. Fails when
// two screens claim one monitor or one saved position.
Expected<std::vector<Screen>, QuorvaneError> restoredAvailable(const std::vector<Screen>& screens,
                                                               const Profile& profile);

// The screens translated into the profile's coordinate space, using the
// source Mac's main display as the reference; unchanged when it cannot be.
std::vector<Screen> inSavedSpace(const std::vector<Screen>& screens, const std::optional<Profile>& profile,
                                 std::string_view sourceDevice);

// The screens to draw: the live ones, then at most one remembered entry per
// monitor, screen key and position key, marked disconnected and placed where
// the profile remembers it.
std::vector<Screen> canvas(const std::vector<Screen>& live, const std::vector<Screen>& remembered,
                           const std::optional<Profile>& profile, const DisplayIdentityCatalog& identities);

// A person's confirmation that the disconnected display `old` and `current`
// are one monitor: the profile moves old's position, record and custom name
// to the monitor's identifier, drops the stale keys and binds both screen
// keys; the catalog learns the pairing. Fails when the request no longer fits
// the stored records.
Expected<std::pair<Profile, DisplayIdentityCatalog>, QuorvaneError> pairing(const Screen& old, const Screen& current,
                                                                            const Profile& profile,
                                                                            const DisplayIdentityCatalog& identities,
                                                                            bool allowOffline,
                                                                            const std::vector<Screen>& remembered);

}  // namespace tw::LayoutMemory
