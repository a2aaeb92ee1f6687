#pragma once

// Update archives made with libzip at test time, entry by entry, with the
// file types and modes that the external attributes carry.

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing_files.hpp"

namespace tw::testing {

struct ZipFixtureEntry {
  std::string name;
  std::string data;
  uint32_t mode = S_IFREG | 0644;  // type and permission bits, as Unix archivers record them
  uint8_t system = ZIP_OPSYS_UNIX;
  bool deflated = false;  // stored as it is unless set
};

inline ZipFixtureEntry zipFolder(std::string name, uint32_t permissions = 0755) {
  return {std::move(name) + "/", "", S_IFDIR | permissions};
}
inline ZipFixtureEntry zipFile(std::string name, std::string data, uint32_t permissions = 0644) {
  return {std::move(name), std::move(data), S_IFREG | permissions};
}
inline ZipFixtureEntry zipLink(std::string name, std::string target) {
  return {std::move(name), std::move(target), S_IFLNK | 0777};
}

// Writes `entries` in order to a new archive at `path` (or after the
// entries of the archive already there when `append`), every entry stored
// without compression unless it asks to be deflated, so that tests can find
// and change its bytes. An archive without entries is the bare
// end-of-directory record (libzip writes no file for it).
inline void writeZip(const std::string& path, const std::vector<ZipFixtureEntry>& entries, bool append = false) {
  if (entries.empty() && !append) {
    std::ofstream(path, std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    return;
  }
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), append ? 0 : ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("zip_open " + path);
  for (const ZipFixtureEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) throw std::runtime_error("zip_file_add " + entry.name + ": " + zip_strerror(archive));
    // The default level: a release-sized tree must stay under the release
    // size limit, which the fastest level already passes in some builds.
    zip_set_file_compression(archive, uint64_t(index), entry.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    zip_file_set_external_attributes(archive, uint64_t(index), 0, entry.system, entry.mode << 16);
  }
  if (zip_close(archive) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(archive));
}

// The entries of the tree at `top` as a release archive holds it, below
// `name` ("Tarnwick.app"): every folder, file and link in path order, with
// its type and permission bits, files deflated.
inline std::vector<ZipFixtureEntry> zipTree(const std::filesystem::path& top, const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths = {top};
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<ZipFixtureEntry> entries;
  for (const fs::path& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string());
    const std::string entryName = (fs::path(name) / path.lexically_relative(top)).lexically_normal().string();
    const uint32_t permissions = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      std::string folder = entryName;
      if (folder.back() == '/') folder.pop_back();
      entries.push_back(zipFolder(folder, permissions));
    } else if (S_ISLNK(st.st_mode)) {
      entries.push_back(zipLink(entryName, fs::read_symlink(path).string()));
    } else {
      entries.push_back(zipFile(entryName, fileContents(path), permissions));
      entries.back().deflated = true;
    }
  }
  return entries;
}

inline void putLittleEndian32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((value >> (8 * i)) & 0xff);
}

// Records `size` as the uncompressed size of `name` in both of the places an
// archive keeps it, the local header and the central directory, so that the
// two still agree and only the data disagrees with them.
inline void recordSize(const std::string& path, const std::string& name, uint32_t size) {
  std::string bytes = fileContents(path);
  const auto u16 = [&](size_t at) { return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8; };
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4))
    if (bytes.compare(at + 30, u16(at + 26), name) == 0 && u16(at + 26) == name.size()) putLittleEndian32(bytes, at + 22, size);
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4))
    if (bytes.compare(at + 46, u16(at + 28), name) == 0 && u16(at + 28) == name.size()) putLittleEndian32(bytes, at + 24, size);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tw::testing
