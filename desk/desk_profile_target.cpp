#include "desk/desk_profile_target.hpp"

#include "desk/desk_reconciliation.hpp"

namespace tw {
namespace {

std::optional<std::string> digestOf(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return DeskReconciliation::digest(*bytes);
}

}  // namespace

std::optional<std::string> DeskProfileTarget::preferencesDigest() const { return digestOf(preferences); }

std::optional<std::string> DeskProfileTarget::profileDigest() const { return digestOf(profile); }

}  // namespace tw
