#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class QuorvaneModel;

// The one-shot modes that change which Macs the model knows, run on a model
// that holds the controller lease. Each answers the exit status of a process
// that ends here, or nothing when its option does not apply (absent, or not
// followed by an argument), so that the next mode is tested. The arguments
// are the whole command line, the program's path first; an option's first
// occurrence counts and the arguments after it are taken by position.
namespace PeerModes {

using Write = std::function<void(std::string_view)>;

// "--add-peer ADDRESS [LABEL]": adds a peer Mac to the saved preferences,
// labelled with LABEL or else the address. An address ssh could not take, or
// could read as an option, is refused with "Invalid SSH address"; an address
// already known changes nothing.
std::optional<int> addPeer(QuorvaneModel& model, const std::vector<std::string>& arguments, const Write& writeError);

// "--follow-peer ADDRESS": follows the Mac at ADDRESS as the coordinator of
// the shared desk from now on.
std::optional<int> followPeer(QuorvaneModel& model, const std::vector<std::string>& arguments,
                              const Write& writeError);

// The arguments after the first occurrence of `option`, or nothing when it is absent.
std::optional<std::vector<std::string>> argumentsAfter(const std::vector<std::string>& arguments,
                                                       std::string_view option);

}  // namespace PeerModes
}  // namespace tw
