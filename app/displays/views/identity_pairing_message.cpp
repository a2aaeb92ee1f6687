#include "app/displays/views/identity_pairing_message.hpp"

#include "bundle/app_text.hpp"

namespace tw {

std::string IdentityPairingMessage::body(const TextTables& tables) const {
  if (offline) {
    return AppText::format(
        "Link only if these are the same physical monitor. This keeps the name and position of “%@” on %@ and "
        "merges its record with “%@” on %@.",
        {oldName, oldMac, currentName, currentMac}, tables);
  }
  return AppText::format("Use the name and position of “%@” on %@ for this monitor.", {oldName, oldMac}, tables);
}

}  // namespace tw
