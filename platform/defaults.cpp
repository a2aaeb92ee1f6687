#include "platform/defaults.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QDir>

namespace tw::platform {
namespace {

constexpr off_t kMaximumFileSize = 4 << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool acceptableName(const std::string& domain) {
  if (domain.empty() || domain.size() > 200) return false;
  for (unsigned char c : domain) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

// Only a regular file of this user with mode 0600 is the Mac's own.
bool ownedPrivateFile(int fd, struct stat& st) {
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600;
}

bool makePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& component : folder) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class ReadState { missing, ok, refused };

ReadState readDocument(const std::filesystem::path& path, UserDefaults::Value& document) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? ReadState::missing : ReadState::refused;
  struct stat st {};
  if (!ownedPrivateFile(fd.get(), st) || st.st_size > kMaximumFileSize) return ReadState::refused;
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReadState::refused;
    done += static_cast<size_t>(n);
  }
  document = UserDefaults::Value::parse(text, nullptr, false);
  const bool shaped = document.is_object() && document.contains("schema") && document["schema"] == 1 &&
                      document.contains("values") && document["values"].is_object();
  return shaped ? ReadState::ok : ReadState::refused;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Temporary file beside the target, created 0600 before the first byte,
// flushed, renamed over the target, and the folder flushed after.
bool writeAtomically(const std::filesystem::path& path, const std::string& bytes) {
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  const Descriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return true;
}

}  // namespace

std::optional<UserDefaults> UserDefaults::suite(const std::string& domain) {
  if (!acceptableName(domain)) return std::nullopt;
  return UserDefaults(domain, QDir::homePath().toStdString());
}

std::filesystem::path UserDefaults::file() const {
  return home_ / ".tarnwick-sim" / "preferences" / "any" / (domain_ + ".json");
}

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
  Value document;
  if (readDocument(file(), document) != ReadState::ok) return std::nullopt;
  const auto& values = document["values"];
  const auto it = values.find(key);
  if (it == values.end() || !it->is_object() || it->size() != 1) return std::nullopt;
  return *it;
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
  const auto value = object(key);
  if (!value || !value->contains("bool") || !(*value)["bool"].is_boolean()) return std::nullopt;
  return (*value)["bool"].get<bool>();
}

bool UserDefaults::set(const std::string& key, const Value& typed) {
  return update([&](Value& values) { values[key] = typed; });
}

bool UserDefaults::remove(const std::string& key) {
  return update([&](Value& values) { values.erase(key); });
}

bool UserDefaults::update(const std::function<void(Value& values)>& change) {
  const auto simulated = home_ / ".tarnwick-sim";
  const auto path = file();
  if (!makePrivateFolders(path.parent_path())) return false;

  // Every change of the Mac's files runs under the Mac's lock.
  const Descriptor lock(::open((simulated / "lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st {};
  if (!lock.valid() || !ownedPrivateFile(lock.get(), st)) return false;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }

  Value document;
  switch (readDocument(path, document)) {
    case ReadState::refused:
      return false;
    case ReadState::missing:
      document = Value{{"schema", 1}, {"generation", 0}, {"domain", domain_}, {"values", Value::object()}};
      break;
    case ReadState::ok:
      break;
  }
  const auto& generation = document["generation"];
  document["generation"] = (generation.is_number_unsigned() ? generation.get<uint64_t>() : 0) + 1;
  change(document["values"]);
  return writeAtomically(path, document.dump(2) + "\n");
}

}  // namespace tw::platform
