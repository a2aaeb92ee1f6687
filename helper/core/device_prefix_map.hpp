#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tw {

// Universal Control's log lines name a Mac by the first 8 hexadecimal digits
// of its device identifier. A prefix names a device only when exactly one
// known identifier begins with it: two Macs whose identifiers share their
// first digits cannot be told apart, and a line naming such a prefix is not
// trusted at all.
class DevicePrefixMap {
 public:
  // Every identifier of `devices` that is a UUID, in its upper-case form,
  // filed under its first 8 characters; other identifiers are left out.
  explicit DevicePrefixMap(const std::set<std::string>& devices);

  // The one identifier filed under `prefix` taken in upper case; none when
  // no identifier or several are.
  std::optional<std::string> device(std::string_view prefix) const;

 private:
  std::map<std::string, std::set<std::string>, std::less<>> byPrefix_;
};

}  // namespace tw
