#include "platform/sim/state/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <list>

#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform::sim {

namespace {

constexpr off_t kMaxStateFileBytes = 16 * 1024 * 1024;

FileStamp stampFrom(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Expected<json::Json> readCheckedStateFile(
    const std::string& path, FileStamp* stamp,
    const std::function<Expected<void>(const struct stat&, const std::string&)>& check) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Unexpected{errnoMessage("open", path, errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unexpected{errnoMessage("fstat", path, errno)};
  if (auto checked = check(st, path); !checked) return Unexpected{checked.error()};
  if (st.st_size > kMaxStateFileBytes) return Unexpected{path + ": too large"};

  std::string text;
  text.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected{errnoMessage("read", path, errno)};
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);

  auto document = json::parse(text);
  if (!document) return Unexpected{path + ": " + document.error()};
  if (!document->is_object()) return Unexpected{path + ": not a JSON object"};
  const auto schema = document->find("schema");
  if (schema == document->end() || !schema->is_number_integer() || schema->get<int64_t>() != kStateSchema) {
    return Unexpected{path + ": unknown schema"};
  }
  if (stamp != nullptr) *stamp = stampFrom(st);
  return std::move(*document);
}

Expected<void> checkOwnStateFile(const struct stat& st, const std::string& file) {
  if (!S_ISREG(st.st_mode)) return Unexpected{file + ": not a regular file"};
  if (st.st_uid != ::geteuid()) return Unexpected{file + ": owned by another user"};
  if ((st.st_mode & 07777) != 0600) return Unexpected{file + ": mode is not 0600"};
  return {};
}

}  // namespace

Expected<FileStamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Unexpected{errnoMessage("lstat", path, errno)};
  return stampFrom(st);
}

Expected<json::Json> readStateFile(const std::string& path, FileStamp* stamp) {
  auto shared = readSharedStateFile(path, stamp);
  if (!shared) return Unexpected{shared.error()};
  return json::Json(**shared);
}

Expected<json::Json> readStateFile(const std::string& path, const DeskSharing& sharing) {
  return readCheckedStateFile(path, nullptr, [&](const struct stat& st, const std::string& file) {
    return sharing.checkFile(st, file);
  });
}

Expected<std::shared_ptr<const json::Json>> CachedStateFile::read(FileStamp* given) const {
  std::lock_guard lock(mutex_);
  struct stat st {};
  if (stamp_ && ::lstat(path_.c_str(), &st) == 0 && stampFrom(st) == *stamp_ && checkOwnStateFile(st, path_)) {
    if (given != nullptr) *given = *stamp_;
    return document_;
  }
  stamp_.reset();
  pinned_ = UniqueFd();
  document_.reset();
  FileStamp stamp;
  auto document = readCheckedStateFile(path_, &stamp, checkOwnStateFile);
  if (!document) return Unexpected{document.error()};
  if (given != nullptr) *given = stamp;
  auto shared = std::make_shared<const json::Json>(std::move(*document));
  // Kept only when the file still open is the version just read.
  UniqueFd pinned(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (pinned && ::fstat(pinned.get(), &st) == 0 && stampFrom(st) == stamp) {
    stamp_ = stamp;
    pinned_ = std::move(pinned);
    document_ = shared;
  }
  return shared;
}

namespace {

constexpr size_t kSharedStateFiles = 16;

// The files of `readSharedStateFile`, the one read last first.
class SharedStateFiles {
 public:
  std::shared_ptr<const CachedStateFile> at(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(files_.begin(), files_.end(), [&](const auto& file) { return file->path() == path; });
    if (found != files_.end()) {
      files_.splice(files_.begin(), files_, found);
    } else {
      files_.push_front(std::make_shared<const CachedStateFile>(path));
      if (files_.size() > kSharedStateFiles) files_.pop_back();
    }
    return files_.front();
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<const CachedStateFile>> files_;
};

}  // namespace

Expected<std::shared_ptr<const json::Json>> readSharedStateFile(const std::string& path, FileStamp* stamp) {
  // Never destroyed: a thread may still read while the process exits.
  static auto* const files = new SharedStateFiles;
  return files->at(path)->read(stamp);
}

std::optional<uint64_t> countOf(const json::Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::string stateFileText(const json::Json& document) {
  return document.dump(2, ' ', false, json::Json::error_handler_t::strict) + "\n";
}

bool isDocumentEntryKey(const std::string& key) {
  return !key.empty() && key != "schema" && key != "generation";
}

}  // namespace tw::platform::sim
