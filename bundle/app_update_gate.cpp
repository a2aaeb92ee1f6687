#include "bundle/app_update_gate.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>

#include <QDir>

#include "bundle/app_build_scope.hpp"
#include "platform/runtime/processes/proc_info.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {
namespace {

using Failure = AppUpdateGate::Failure;
using Result = Expected<void, AppUpdateGate::Error>;

constexpr off_t kMaximumOwnerSize = 1024;
constexpr int64_t kOwnerlessGraceSeconds = 60;
constexpr const char* kOwnerFile = "owner.json";
constexpr const char* kDrainingFile = "draining";

using platform::UniqueFd;

Result failed(Failure failure) { return Unexpected{AppUpdateGate::Error(failure)}; }
Result failed(std::error_code error) { return Unexpected{AppUpdateGate::Error(error)}; }
std::error_code lastError() { return {errno, std::generic_category()}; }

uint64_t unsignedMember(const json::Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) throw json::DecodeError(std::string(key) + ": missing");
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  return static_cast<uint64_t>(json::decodeInteger(*it, 0, INT64_MAX));
}

// Only a directory of the effective user that grants nothing to others.
bool privateDirectory(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::error_code> makeParent(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const auto& component : directory.parent_path()) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
  }
  return std::nullopt;
}

bool alive(const AppUpdateGate::Owner& record) {
  if (record.pid <= 1) return false;
  const auto live = AppUpdateGate::Owner::current(record.pid);
  return live && *live == record;
}

// Writes `name` inside the gate atomically. The temporary file lies beside
// the gate, not in it: a crash before the rename must not leave a foreign
// file inside the gate, which would make every later removal fail.
std::optional<std::error_code> writeIntoGate(const std::filesystem::path& gate, const char* name,
                                             const std::string& bytes) {
  std::string temporary = (gate.parent_path() / ("." + gate.filename().string() + "." + name + ".XXXXXX")).string();
  const UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return lastError();
  const auto target = gate / name;
  if (!platform::writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const auto error = lastError();
    ::unlink(temporary.c_str());
    return error;
  }
  const UniqueFd folder(::open(gate.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return std::nullopt;
}

bool unlinkIfPresent(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

Result removeGate(const std::filesystem::path& gate) {
  if (!unlinkIfPresent(gate / kOwnerFile) || !unlinkIfPresent(gate / kDrainingFile)) return failed(Failure::io);
  if (::rmdir(gate.c_str()) != 0) return failed(Failure::io);
  return {};
}

// Whole seconds since the folder was last modified. File times come from the
// real clock, so they are compared with the real clock.
int64_t ageInSeconds(const struct stat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nanoseconds = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000 +
                              (static_cast<int64_t>(now.tv_nsec) - st.st_mtim.tv_nsec);
  return nanoseconds >= 0 ? nanoseconds / 1000000000 : -1;
}

Result underLock(const std::filesystem::path& gate, const std::function<Result()>& change) {
  if (auto error = makeParent(gate)) return failed(*error);
  const auto lockPath = gate.parent_path() / "app-update.lock";
  const UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return failed(Failure::io);
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return failed(Failure::invalid);
  }
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return failed(Failure::io);
  }
  return change();  // closing the descriptor releases the lock
}

std::optional<AppUpdateGate::Owner> heldBy(const std::filesystem::path& gate, int32_t ownerPID) {
  const auto record = AppUpdateGate::owner(gate);
  if (!record || ownerPID <= 1 || record->pid != ownerPID || !alive(*record)) return std::nullopt;
  return record;
}

Result beginLocked(const std::filesystem::path& gate, int32_t ownerPID) {
  const auto live = ownerPID > 1 ? AppUpdateGate::Owner::current(ownerPID) : std::nullopt;
  if (!live || live->uid != ::geteuid()) return failed(Failure::invalid);
  if (auto error = makeParent(gate)) return failed(*error);

  struct stat st {};
  if (::lstat(gate.c_str(), &st) == 0) {
    if (!privateDirectory(st)) return failed(Failure::invalid);
    const auto record = AppUpdateGate::owner(gate);
    if (record && alive(*record)) return failed(Failure::busy);
    // A gate being made right now has no owner yet; give its maker time.
    if (!record && ageInSeconds(st) < kOwnerlessGraceSeconds) return failed(Failure::busy);
    if (auto removed = removeGate(gate); !removed) return removed;
  } else if (errno != ENOENT) {
    return failed(Failure::invalid);
  }

  if (::mkdir(gate.c_str(), 0700) != 0) return failed(Failure::busy);
  std::string encoded;
  try {
    encoded = json::encode(*live);
  } catch (const std::exception&) {
    (void)removeGate(gate);
    return failed(Failure::io);
  }
  if (writeIntoGate(gate, kOwnerFile, encoded)) {
    (void)removeGate(gate);
    return failed(Failure::io);
  }
  return {};
}

}  // namespace

std::optional<AppUpdateGate::Owner> AppUpdateGate::Owner::current(int32_t pid) {
  if (pid <= 1) return std::nullopt;
  const auto start = platform::processStart(pid);
  if (!start) return std::nullopt;
  return Owner{pid, start->seconds, start->microseconds, start->uid, start->bootID, start->startTicks};
}

bool operator==(const AppUpdateGate::Owner& a, const AppUpdateGate::Owner& b) {
  if (a.pid != b.pid || a.uid != b.uid) return false;
  if (a.bootID && a.startTicks && b.bootID && b.startTicks) {
    return *a.bootID == *b.bootID && *a.startTicks == *b.startTicks;
  }
  return a.started == b.started && a.microseconds == b.microseconds;
}

AppUpdateGate::Owner AppUpdateGate::Owner::fromJson(const json::Json& j) {
  Owner owner;
  owner.pid = json::required<int32_t>(j, "pid");
  owner.started = unsignedMember(j, "started");
  owner.microseconds = unsignedMember(j, "microseconds");
  owner.uid = json::required<uint32_t>(j, "uid");
  owner.bootID = json::optional<std::string>(j, "bootID");
  if (j.contains("startTicks") && !j["startTicks"].is_null()) owner.startTicks = unsignedMember(j, "startTicks");
  return owner;
}

json::Json AppUpdateGate::Owner::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "pid", pid);
  j["started"] = started;
  j["microseconds"] = microseconds;
  json::put(j, "uid", uid);
  json::put(j, "bootID", bootID);
  if (startTicks) j["startTicks"] = *startTicks;
  return j;
}

std::filesystem::path AppUpdateGate::directory(const std::string& rootID) {
  return std::filesystem::path(QDir::homePath().toStdString()) / "Library" / "Caches" / rootID / "app-update";
}

std::optional<std::string> AppUpdateGate::rootID(const std::filesystem::path& root) {
  const auto bundle = AppBundle::at(root);
  const auto identifier = bundle.identifier();
  if (!identifier || identifier->empty()) return std::nullopt;
  for (char c : *identifier) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return std::nullopt;
  }
  const bool controller =
      AppBuildScope::isController(identifier, bundle.text("CFBundleExecutable"),
                                  bundle.text("QuorvaneBuildConfiguration"),
                                  bundle.text("QuorvaneBuildVariant").value_or(""), true);
  if (!controller) return std::nullopt;
  return identifier;
}

std::optional<std::filesystem::path> AppUpdateGate::helperRoot(const std::filesystem::path& executable) {
  std::error_code error;
  const auto resolved = std::filesystem::weakly_canonical(executable, error);
  if (error) return std::nullopt;
  auto folder = resolved.parent_path();
  const std::string helper(AppBuildScope::helperExecutable);
  if (folder.filename() == "MacOS") {
    const auto contents = folder.parent_path();
    const auto helperBundle = contents.parent_path();
    if (resolved.filename() != helper || contents.filename() != "Contents" || helperBundle.filename() != helper + ".app") {
      return std::nullopt;
    }
    folder = helperBundle.parent_path();
  }
  if (folder.filename() != "Helpers" || folder.parent_path().filename() != "Contents") return std::nullopt;
  return folder.parent_path().parent_path();
}

std::optional<AppUpdateGate::Owner> AppUpdateGate::owner(const std::filesystem::path& directory) {
  const UniqueFd fd(::open((directory / kOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaximumOwnerSize) return std::nullopt;
  char buffer[kMaximumOwnerSize + 1];
  size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer + size, sizeof buffer - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    size += static_cast<size_t>(n);
    if (size > static_cast<size_t>(kMaximumOwnerSize)) return std::nullopt;  // grew after the check
  }
  auto decoded = json::decode<Owner>(std::string_view(buffer, size));
  if (!decoded) return std::nullopt;
  return *decoded;
}

bool AppUpdateGate::active(const std::filesystem::path& directory, bool draining) {
  const auto record = owner(directory);
  if (!record || !alive(*record)) return false;
  if (!draining) return true;
  struct stat st {};
  return ::lstat((directory / kDrainingFile).c_str(), &st) == 0;
}

bool AppUpdateGate::blocked(const std::filesystem::path& root) {
  const auto id = rootID(root);
  return id && active(directory(*id), true);
}

bool AppUpdateGate::helperBlocked(const std::filesystem::path& executable) {
  const auto root = helperRoot(executable);
  return root && blocked(*root);
}

Result AppUpdateGate::begin(const std::filesystem::path& directory, int32_t ownerPID) {
  return underLock(directory, [&] { return beginLocked(directory, ownerPID); });
}

Result AppUpdateGate::change(const std::filesystem::path& directory, int32_t ownerPID, bool draining) {
  return underLock(directory, [&]() -> Result {
    if (!heldBy(directory, ownerPID)) return failed(Failure::invalid);
    if (draining) {
      if (auto error = writeIntoGate(directory, kDrainingFile, "")) return failed(*error);
    } else {
      ::unlink((directory / kDrainingFile).c_str());  // absent already is fine
    }
    return {};
  });
}

Result AppUpdateGate::end(const std::filesystem::path& directory, int32_t ownerPID) {
  return underLock(directory, [&]() -> Result {
    if (!heldBy(directory, ownerPID)) return failed(Failure::invalid);
    return removeGate(directory);
  });
}

}  // namespace tw
