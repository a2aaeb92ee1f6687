#pragma once

// Listings of whole bundles, too large to hold their bytes.

#include <filesystem>
#include <map>
#include <string>

#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/testing_files.hpp"

namespace tw::testing {

// Every path below `top` with its type and permission bits, and its link
// text or the SHA-256 of its bytes.
inline std::map<std::string, std::string> treeDigests(const std::filesystem::path& top) {
  return treeListing(top, [](const std::filesystem::path& file) {
    return Hexadecimal::encode(platform::crypto::sha256(std::string_view(fileContents(file))));
  });
}

}  // namespace tw::testing
