#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "connection_menu/display_connection_entry.hpp"
#include "connection_menu/display_connection_error.hpp"

namespace tw::platform {
class NetworkInterfaces;
}

namespace tw::DisplayConnectionTransport {

// The English title of the menu section whose rows link this Mac's keyboard
// and mouse to another device over AWDL.
inline constexpr std::string_view kKeyboardAndMouseTitle = "Link keyboard and mouse to";

// Canonical section titles.
using Sections = std::set<std::string>;

// The canonical titles of the keyboard-and-mouse section in every language
// of the Displays extension's string table, given its bytes (a property list
// from language code to texts), and the English title always. Bytes that are
// no property list, or a table of another shape, give the English title
// alone.
Sections keyboardAndMouseSections(std::string_view locTable);
// The same for this Mac's table, read once per process on first use: a
// change of the system's files is seen after a restart.
const Sections& keyboardAndMouseSections();

// Whether the interface is up, from the flag words of its addresses: absent
// for no words, or when they disagree about the up bit.
std::optional<bool> enabled(const std::optional<std::vector<uint32_t>>& flags);

// Whether this Mac's AWDL interface "awdl0" is up; absent when that cannot
// be told (the enumeration fails, no "awdl0", addresses that disagree).
std::optional<bool> localAWDLEnabled(const platform::NetworkInterfaces& interfaces);
std::optional<bool> localAWDLEnabled();

// Refuses, as `awdlDisabled`, to link the keyboard and mouse while this Mac's
// AWDL is known to be off: only a row that would connect (checked false) in
// a keyboard-and-mouse section.
Expected<void, DisplayConnectionError> validate(const DisplayConnectionEntry& entry, std::optional<bool> awdlEnabled,
                                                const Sections& sections = keyboardAndMouseSections());

}  // namespace tw::DisplayConnectionTransport
