#include "tools/stager/zip_archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <utility>

namespace tw {
namespace {

std::string errorText(zip_error_t* error) { return zip_error_strerror(error); }

// Archives made on Unix carry the whole mode in the upper half of the
// external attributes. Others have no file types beyond the folder that a
// trailing "/" names, so every other entry is an ordinary file.
void classify(ZipEntry& entry, uint8_t system, uint32_t attributes) {
  const bool slash = !entry.name.empty() && entry.name.back() == '/';
  if (system != ZIP_OPSYS_UNIX) {
    entry.kind = slash ? ZipEntryKind::directory : ZipEntryKind::regular;
    entry.mode = slash ? 0755 : 0644;
    return;
  }
  const uint32_t mode = attributes >> 16;
  entry.mode = mode & 07777;
  switch (mode & S_IFMT) {
    case 0:
    case S_IFREG:
      entry.kind = slash ? ZipEntryKind::directory : ZipEntryKind::regular;
      break;
    case S_IFDIR:
      entry.kind = ZipEntryKind::directory;
      break;
    case S_IFLNK:
      entry.kind = slash ? ZipEntryKind::unsupported : ZipEntryKind::symlink;
      break;
    default:
      entry.kind = ZipEntryKind::unsupported;
  }
}

}  // namespace

ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&& other) noexcept {
  if (this != &other) {
    if (file_) zip_fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}
ZipEntryStream::~ZipEntryStream() {
  if (file_) zip_fclose(file_);
}

Expected<size_t, ZipReadError> ZipEntryStream::read(char* buffer, size_t capacity) {
  const zip_int64_t n = zip_fread(file_, buffer, capacity);
  if (n >= 0) return size_t(n);
  zip_error_t* error = zip_file_get_error(file_);
  return Unexpected(ZipReadError{errorText(error), zip_error_code_zip(error) == ZIP_ER_INCONS});
}

Expected<ZipArchive> ZipArchive::open(const std::string& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = errorText(&error);
    zip_error_fini(&error);
    return Unexpected(std::move(text));
  }
  return ZipArchive(archive);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}
ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

uint64_t ZipArchive::entryCount() const {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  return count > 0 ? uint64_t(count) : 0;
}

Expected<ZipEntry> ZipArchive::entry(uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
      !(stat.valid & ZIP_STAT_SIZE))
    return Unexpected(errorText(zip_get_error(archive_)));
  uint8_t system = 0;
  uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0)
    return Unexpected(errorText(zip_get_error(archive_)));
  ZipEntry entry;
  entry.index = index;
  entry.name = stat.name;
  entry.size = stat.size;
  classify(entry, system, attributes);
  return entry;
}

Expected<ZipEntryStream> ZipArchive::openEntry(uint64_t index) const {
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (!file) return Unexpected(errorText(zip_get_error(archive_)));
  return ZipEntryStream(file);
}

}  // namespace tw
