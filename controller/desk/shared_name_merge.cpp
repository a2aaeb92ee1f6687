#include "controller/desk/shared_name_merge.hpp"

#include <optional>
#include <set>

namespace tw {
namespace {

// A missing name is a value of its own: removing a name is an edit too.
std::optional<std::string> sharedNameAt(const DisplayNames& names, const std::string& key) {
  const auto found = names.find(key);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

}  // namespace

SharedNameMerge SharedNameMerge::of(const DisplayNames& base, const DisplayNames& local, const DisplayNames& remote) {
  SharedNameMerge merged{remote, false};
  std::set<std::string> keys;
  for (const auto& [key, name] : local) keys.insert(key);
  for (const auto& [key, name] : base) keys.insert(key);
  for (const auto& key : keys) {
    const auto mine = sharedNameAt(local, key);
    const auto original = sharedNameAt(base, key);
    if (mine == original) continue;
    const auto theirs = sharedNameAt(remote, key);
    if (theirs != original && theirs != mine) merged.conflict = true;
    if (mine) {
      merged.names[key] = *mine;
    } else {
      merged.names.erase(key);
    }
  }
  return merged;
}

}  // namespace tw
