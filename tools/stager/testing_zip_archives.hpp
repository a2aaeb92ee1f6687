#pragma once

// Update archives made with libzip at test time, entry by entry, with the
// file types and modes that the external attributes carry.

#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/files/testing_files.hpp"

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

// Deflated entries at least this large are compressed apart from the
// archive, in pieces on several threads: deflating a release-sized tree on
// one thread at the default level takes seconds.
inline constexpr size_t kZipFixtureParallelDeflateSize = size_t(256) << 10;

// The size of those pieces. Each is deflated with the end of the one before
// as its dictionary and ends on a byte boundary, so that the pieces, one
// after another, are one deflate stream hardly longer than the entry
// deflated whole.
inline constexpr size_t kZipFixtureDeflatePiece = size_t(1) << 20;
inline constexpr size_t kZipFixtureDeflateWindow = size_t(32) << 10;

inline bool deflatesAlone(const ZipFixtureEntry& entry) {
  return entry.deflated && entry.data.size() >= kZipFixtureParallelDeflateSize;
}

// The raw deflate stream of `data` from `at` for `length` bytes, as libzip
// deflates by default (the best compression, with the most memory): the
// stream's end when `last`, else flushed to a byte boundary.
inline std::string deflatedPiece(const std::string& data, size_t at, size_t length, bool last) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  const size_t window = std::min(at, kZipFixtureDeflateWindow);
  if (window > 0 && deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(data.data() + at - window),
                                         static_cast<uInt>(window)) != Z_OK) {
    deflateEnd(&stream);
    throw std::runtime_error("deflateSetDictionary");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(length)) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool whole = last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0;
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  if (!whole) throw std::runtime_error("deflate");
  return out;
}

inline void appendLittleEndian(std::string& bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes += char((value >> (8 * i)) & 0xff);
}

// Writes a new archive at `path` whose one entry holds `compressed`, the raw
// deflate stream of `size` bytes with the CRC-32 `crc`.
inline void writeDeflatedZip(const std::string& path, const std::string& compressed, uint64_t size, uint32_t crc) {
  if (size >= 0xffffffffu || compressed.size() >= 0xffffffffu) throw std::runtime_error("entry too large " + path);
  const std::string name = "entry";
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  const uint16_t dosTime = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  const uint16_t dosDate = uint16_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  // What the local header and the central directory's record share.
  std::string common;
  appendLittleEndian(common, 20, 2);  // version needed: deflate
  appendLittleEndian(common, 0, 2);   // flags
  appendLittleEndian(common, ZIP_CM_DEFLATE, 2);
  appendLittleEndian(common, dosTime, 2);
  appendLittleEndian(common, dosDate, 2);
  appendLittleEndian(common, crc, 4);
  appendLittleEndian(common, compressed.size(), 4);
  appendLittleEndian(common, size, 4);
  appendLittleEndian(common, name.size(), 2);
  appendLittleEndian(common, 0, 2);  // extra field
  std::string bytes = "PK\x03\x04" + common + name;
  bytes += compressed;
  const size_t directory = bytes.size();
  bytes += "PK\x01\x02";
  appendLittleEndian(bytes, 3 << 8 | 20, 2);  // made by Unix, version 2.0
  bytes += common;
  appendLittleEndian(bytes, 0, 2);  // comment
  appendLittleEndian(bytes, 0, 2);  // disk
  appendLittleEndian(bytes, 0, 2);  // internal attributes
  appendLittleEndian(bytes, 0, 4);  // external attributes
  appendLittleEndian(bytes, 0, 4);  // local header's offset
  bytes += name;
  const size_t directorySize = bytes.size() - directory;
  bytes += "PK\x05\x06";
  appendLittleEndian(bytes, 0, 4);  // disks
  appendLittleEndian(bytes, 1, 2);
  appendLittleEndian(bytes, 1, 2);
  appendLittleEndian(bytes, directorySize, 4);
  appendLittleEndian(bytes, directory, 4);
  appendLittleEndian(bytes, 0, 2);  // comment
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("write " + path);
}

// Adds `entry` as the next entry of `archive` with the data of `source`.
inline void addZipEntry(zip_t* archive, const ZipFixtureEntry& entry, zip_source_t* source, bool compress) {
  if (!source) throw std::runtime_error("zip source for " + entry.name + ": " + zip_strerror(archive));
  const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(source);
    throw std::runtime_error("zip_file_add " + entry.name + ": " + zip_strerror(archive));
  }
  // The default level: a release-sized tree must stay under the release
  // size limit, which the fastest level already passes in some builds.
  if (compress) zip_set_file_compression(archive, uint64_t(index), entry.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  zip_file_set_external_attributes(archive, uint64_t(index), 0, entry.system, entry.mode << 16);
}

inline void addZipEntry(zip_t* archive, const ZipFixtureEntry& entry) {
  addZipEntry(archive, entry, zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0), true);
}

// Archives of one entry each, deflated piece by piece in parallel in a
// folder of their own and held open so that their compressed data can be
// copied as it is.
class DeflatedZipParts {
 public:
  DeflatedZipParts(const std::string& besidePath, const std::vector<const ZipFixtureEntry*>& entries) {
    if (entries.empty()) return;
    std::string folder = besidePath + ".deflating-XXXXXX";
    if (!::mkdtemp(folder.data())) throw std::runtime_error("mkdtemp " + folder);
    folder_ = folder;
    try {
      deflateAll(entries);
    } catch (...) {
      release();
      throw;
    }
  }
  DeflatedZipParts(const DeflatedZipParts&) = delete;
  DeflatedZipParts& operator=(const DeflatedZipParts&) = delete;
  ~DeflatedZipParts() { release(); }

  // The compressed data of the `i`th entry, to be added to `archive` without
  // being inflated and deflated again.
  zip_source_t* compressed(zip_t* archive, size_t i) const { return zip_source_zip(archive, parts_[i], 0, 0, 0, -1); }

 private:
  struct Piece {
    const ZipFixtureEntry* entry;
    size_t at;
    size_t length;
    std::string deflated;
    uLong crc = 0;
    std::string error;
  };

  void deflateAll(const std::vector<const ZipFixtureEntry*>& entries) {
    std::vector<Piece> pieces;
    for (const ZipFixtureEntry* entry : entries) {
      for (size_t at = 0; at < entry->data.size(); at += kZipFixtureDeflatePiece) {
        pieces.push_back({entry, at, std::min(kZipFixtureDeflatePiece, entry->data.size() - at), {}, 0, {}});
      }
    }
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (size_t i = next++; i < pieces.size(); i = next++) {
        Piece& piece = pieces[i];
        const std::string& data = piece.entry->data;
        try {
          piece.deflated = deflatedPiece(data, piece.at, piece.length, piece.at + piece.length == data.size());
          piece.crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data() + piece.at), piece.length);
        } catch (const std::exception& error) {
          piece.error = piece.entry->name + ": " + error.what();
        }
      }
    };
    const size_t count = std::min<size_t>(pieces.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (size_t i = 1; i < count; ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    size_t first = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string stream;
      uLong crc = crc32_z(0, nullptr, 0);
      for (; first < pieces.size() && pieces[first].entry == entries[i]; ++first) {
        if (!pieces[first].error.empty()) throw std::runtime_error(pieces[first].error);
        stream += pieces[first].deflated;
        crc = crc32_combine(crc, pieces[first].crc, static_cast<z_off_t>(pieces[first].length));
      }
      writeDeflatedZip(partPath(i), stream, entries[i]->data.size(), uint32_t(crc));
      int code = 0;
      parts_.push_back(zip_open(partPath(i).c_str(), ZIP_RDONLY, &code));
      if (!parts_.back()) throw std::runtime_error("zip_open " + partPath(i));
    }
  }

  void release() {
    for (zip_t* part : parts_) {
      if (part) zip_discard(part);
    }
    parts_.clear();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  std::string partPath(size_t i) const { return folder_ + "/" + std::to_string(i) + ".zip"; }

  std::string folder_;
  std::vector<zip_t*> parts_;
};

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
  std::vector<const ZipFixtureEntry*> large;
  for (const ZipFixtureEntry& entry : entries) {
    if (deflatesAlone(entry)) large.push_back(&entry);
  }
  const DeflatedZipParts parts(path, large);
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), append ? 0 : ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("zip_open " + path);
  try {
    size_t part = 0;
    for (const ZipFixtureEntry& entry : entries) {
      if (deflatesAlone(entry)) {
        addZipEntry(archive, entry, parts.compressed(archive, part++), false);
      } else {
        addZipEntry(archive, entry);
      }
    }
  } catch (...) {
    zip_discard(archive);
    throw;
  }
  if (zip_close(archive) != 0) {
    const std::string error = std::string("zip_close: ") + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(error);
  }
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
