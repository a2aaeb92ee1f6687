#pragma once

#include <string>

#include "bundle/text_tables.hpp"

namespace tw {

// The confirmation text for linking two records of one physical monitor:
// "old" is the remembered display that will be linked, "current" the display
// whose details are open; `offline` when the current one is not connected.
struct IdentityPairingMessage {
  std::string oldName;
  std::string oldMac;
  std::string currentName;
  std::string currentMac;
  bool offline = false;

  std::string body(const TextTables& tables = TextTables::main()) const;
};

}  // namespace tw
