#include "desk/desk_reconciliation.hpp"

#include "platform/crypto/sha256.hpp"

namespace tw {

std::string DeskReconciliation::digest(std::string_view bytes) { return platform::crypto::sha256Hex(bytes); }

}  // namespace tw
