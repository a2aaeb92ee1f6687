#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/mac/services/universal_control.hpp"

namespace tw::platform::sim {

// What a platform decoder says of data that is not in the form it expects.
inline constexpr std::string_view kUniversalControlCodingError =
    "The data couldn't be read because it isn't in the correct format.";

// The simulated Universal Control configuration: a binary property list
// {"head": <data>, "heap": [[<head>, 0, 0, 0, 0, <record>...], <other node>...]}
// with one record [0, edge code, device, display, device, display, position,
// position] per link. `blob` may be empty (a desk not arranged yet). Fails
// with the decoder's message on a blob that is no such list, a link that is
// not two ends with facing edges, or an offset that is not a finite number.
Expected<std::string> replaceConfigurationLinks(std::string_view blob, const std::vector<UniversalControlLink>& links);

// The links and the head of a configuration the stand-in can read; nothing
// for any other blob.
std::optional<std::vector<UniversalControlLink>> configurationLinks(std::string_view blob);
std::optional<std::string> configurationHead(std::string_view blob);

// A link list as the Universal Control log writes it:
// "[<P8>:<uuid>/<edge>@<off>=<edge>@<off>/<P8>:<uuid>, ...]", P8 being the
// first 8 hexadecimal digits of the device in upper case.
std::string connectedLinksText(const std::vector<UniversalControlLink>& links);

}  // namespace tw::platform::sim
