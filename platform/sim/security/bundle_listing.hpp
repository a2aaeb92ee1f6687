#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform::sim {

// Every folder, file and link of a bundle, its signature file excepted, with
// its type, mode and the SHA-256 of its content (a link's text, nothing for a
// folder), read from the disk once. The digest of the bundle and that of
// every bundle nested in it follow from one listing, so that a deep check
// reads each file once however many signatures cover it. Links are never
// followed; a file of another type (a socket, a device) cannot be listed.
class BundleListing {
 public:
  static Expected<BundleListing> read(const std::string& bundle);

  // The SHA-256, in lower-case hexadecimal, over the files of the bundle at
  // `nested` (relative to the listed one; empty for the listed bundle
  // itself) in the byte order of their paths relative to it, each with its
  // type, mode and content digest, that bundle's own signature file
  // excepted.
  std::string digest(std::string_view nested = {}) const;

 private:
  struct Entry {
    std::string path;  // relative to the listed bundle
    char type = 'f';
    mode_t mode = 0;
    std::string contentDigest;
  };

  explicit BundleListing(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  std::vector<Entry> entries_;  // in the byte order of their paths
};

}  // namespace tw::platform::sim
