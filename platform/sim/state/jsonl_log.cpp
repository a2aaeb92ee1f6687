#include "platform/sim/state/jsonl_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform::sim {

namespace {

Expected<void> checkLogFile(int fd, const std::string& path, const DeskSharing& sharing) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Unexpected{errnoMessage("fstat", path, errno)};
  return sharing.checkFile(st, path);
}

Expected<std::string> readAll(const std::string& path, const DeskSharing& sharing) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Unexpected{errnoMessage("open", path, errno)};
  if (auto checked = checkLogFile(fd.get(), path, sharing); !checked) return Unexpected{checked.error()};
  return readDescriptorContents(fd.get(), path);
}

// Keeps the lines that start in the newer half of the file.
Expected<void> keepNewestHalf(const std::string& path, const DeskSharing& sharing) {
  auto text = readAll(path, sharing);
  if (!text) return Unexpected{text.error()};
  return writeFileAtomically(path, std::string_view(*text).substr(newestHalfStart(*text)), sharing.fileMode());
}

}  // namespace

size_t newestHalfStart(std::string_view text) {
  const size_t cut = text.find('\n', text.size() / 2);
  return cut == std::string_view::npos ? text.size() : cut + 1;
}

Expected<void> appendRecord(const SimHome& home, std::string_view name, const json::Json& record, size_t capBytes) {
  return appendRecordAt(home.path(name), record, capBytes);
}

Expected<void> appendRecordAt(const std::string& path, const json::Json& record, size_t capBytes,
                              const DeskSharing& sharing) {
  auto lock = sharing.lock(path + ".lock");
  if (!lock) return Unexpected{lock.error()};

  std::string line;
  try {
    line = record.dump(-1, ' ', false, json::Json::error_handler_t::strict) + "\n";
  } catch (const json::Json::exception& e) {
    return Unexpected{std::string("cannot write a log record: ") + e.what()};
  }
  auto fd = sharing.openForAppend(path);
  if (!fd) return Unexpected{fd.error()};
  ssize_t written;
  do {
    written = ::write(fd->get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return Unexpected{errnoMessage("write", path, errno)};
  if (written != static_cast<ssize_t>(line.size())) return Unexpected{path + ": short write"};

  struct stat st {};
  if (::fstat(fd->get(), &st) == 0 && static_cast<size_t>(st.st_size) > capBytes) return keepNewestHalf(path, sharing);
  return {};
}

Expected<std::vector<json::Json>> readRecords(const SimHome& home, std::string_view name) {
  const std::string path = home.path(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::vector<json::Json>();
  auto text = readAll(path, DeskSharing());
  if (!text) return Unexpected{text.error()};
  std::vector<json::Json> records;
  size_t start = 0;
  while (start < text->size()) {
    const size_t end = text->find('\n', start);
    const std::string_view line =
        std::string_view(*text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto record = json::parse(line);
    if (!record) return Unexpected{path + ": " + record.error()};
    records.push_back(std::move(*record));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return records;
}

}  // namespace tw::platform::sim
