#pragma once

#include <string>

#include "base/json_coding.hpp"

namespace tw {

// Another Mac of the desk, reached over SSH. The record accepts any text:
// `address` comes from files and other Macs, so it is checked against the
// SSH address grammar where it becomes an ssh argument, not here.
struct Peer {
  std::string id;
  std::string label;
  std::string address;

  // A new peer, with a freshly generated upper-case UUID as its id.
  Peer(std::string label, std::string address);
  Peer(std::string id, std::string label, std::string address)
      : id(std::move(id)), label(std::move(label)), address(std::move(address)) {}

  friend bool operator==(const Peer&, const Peer&) = default;

  static Peer fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
