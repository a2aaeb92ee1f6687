#pragma once

#include <string>

#include "base/json_coding.hpp"

namespace tw {

// One step of a layout transaction that a Mac's helper applied and that must
// later be discarded there: the Mac's address as helper requests take it
// (empty for this Mac) and the transaction token its helper returned.
// The element of "transaction-cleanup.json".
struct AppliedStep {
  std::string address;
  std::string token;

  friend bool operator==(const AppliedStep&, const AppliedStep&) = default;

  static AppliedStep fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
