#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// The identity of the data folder and the exact bytes of "preferences.json"
// and of the selected profile, captured at a read, so that a later write can
// be refused when any of them changed in between. In memory only.
struct DeskProfileTarget {
  std::filesystem::path base;  // the store's data folder, links resolved
  std::string name;            // the selected profile's name
  std::filesystem::path file;  // profiles/<file name>.json under `base`
  // The folder's device number whole: Linux's are 64 bits wide, and cutting
  // them down could make two devices look like one.
  uint64_t device = 0;
  uint64_t inode = 0;
  std::optional<std::string> preferences;  // absent when there was no file
  std::optional<std::string> profile;      // absent when there was no file

  uint64_t storageDevice() const { return device; }
  uint64_t storageInode() const { return inode; }

  // SHA-256 in hexadecimal of the captured bytes; none for absent bytes,
  // never the digest of empty input.
  std::optional<std::string> preferencesDigest() const;
  std::optional<std::string> profileDigest() const;
};

}  // namespace tw
