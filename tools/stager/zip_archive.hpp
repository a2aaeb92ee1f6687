#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/expected.hpp"

struct zip;
struct zip_file;

namespace tw {

// What an archive entry is, as its external attributes say.
enum class ZipEntryKind { directory, regular, symlink, unsupported };

// One entry of the central directory. The name is the stored bytes exactly:
// no guess at a code page ever rewrites it, so the safe-path rule judges
// what a file system would be given.
struct ZipEntry {
  uint64_t index = 0;
  std::string name;
  uint64_t size = 0;  // uncompressed, as the central directory records it
  ZipEntryKind kind = ZipEntryKind::regular;
  uint32_t mode = 0;  // the permission bits (07777) the entry carries
};

// A failed read of entry data: the reader's text, and whether it was the
// reader finding that the data's length differs from the recorded size.
struct ZipReadError {
  std::string text;
  bool sizeInconsistent = false;
};

// The data of one entry, read once from start to end. Reading to the end
// lets the reader compare the data with the entry's CRC-32.
class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  // Up to `capacity` bytes into `buffer`; 0 at the end of the data.
  Expected<size_t, ZipReadError> read(char* buffer, size_t capacity);

 private:
  friend class ZipArchive;
  explicit ZipEntryStream(zip_file* file) : file_(file) {}
  zip_file* file_ = nullptr;
};

// A ZIP archive opened read-only, with its central directory checked
// against the local headers. Closed when it goes out of scope.
class ZipArchive {
 public:
  // The reader's own text when the file is no archive it can read.
  static Expected<ZipArchive> open(const std::string& path);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  uint64_t entryCount() const;
  Expected<ZipEntry> entry(uint64_t index) const;
  // The reader's text when the entry cannot be read at all (an unsupported
  // compression method or encryption, for one).
  Expected<ZipEntryStream> openEntry(uint64_t index) const;

 private:
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  zip* archive_ = nullptr;
};

}  // namespace tw
