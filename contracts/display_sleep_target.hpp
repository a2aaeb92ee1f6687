#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/peer.hpp"

namespace tw {

// One Mac whose displays a run turns off or on: the address its requests go
// to (empty: this Mac) and the name shown to the user. Runs tell Macs apart
// by address alone.
struct DisplaySleepTarget {
  std::string address;
  std::string name;

  friend bool operator==(const DisplaySleepTarget&, const DisplaySleepTarget&) = default;

  // The Macs of the desk: each configured peer with an address once (named by
  // its label, else its address), then the coordinator when no peer has its
  // address, then this Mac last, named "이 Mac".
  static std::vector<DisplaySleepTarget> configured(const std::vector<Peer>& peers,
                                                    const std::optional<std::string>& coordinator);
};

}  // namespace tw
