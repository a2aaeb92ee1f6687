#pragma once

#include <string_view>

namespace tw {

// Why the keychain gave no record: the device or the keychain is locked, or
// the keychain is not available. The store lives above; the case lives here
// so that RemoteError can carry it.
enum class RemoteKeychainReadFailure {
  locked,
};

inline std::string_view rawValue(RemoteKeychainReadFailure) { return "locked"; }

}  // namespace tw
