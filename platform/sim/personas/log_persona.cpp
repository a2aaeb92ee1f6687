#include "platform/sim/personas/log_persona.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/mac/services/notification_bus.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/personas/ending_signal.hpp"
#include "platform/sim/services/log_predicate.hpp"
#include "platform/sim/services/unified_log.hpp"
#include "platform/sim/state/announcements.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"

namespace tw::platform::sim {

namespace {

constexpr int kLogUsageExit = 64;
// How often the files are looked at when no change wakes the stream.
constexpr int kStreamPollMs = 100;

PersonaRun logUsage(const std::string& problem) {
  writeAll(STDERR_FILENO, "log: " + problem + "\n");
  return {kLogUsageExit, std::nullopt};
}

struct StreamOptions {
  std::string predicateText;
  LogPredicate predicate;
  std::vector<std::string> levels;
};

Expected<StreamOptions> streamOptions(const std::vector<std::string>& args) {
  std::string predicate;
  std::string level = "default";
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return Unexpected{option + " needs a value"};
    const std::string& value = args[i + 1];
    if (option == "--style") {
      if (value != "compact") return Unexpected{"unsupported style " + value};
    } else if (option == "--level") {
      level = value;
    } else if (option == "--predicate") {
      predicate = value;
    } else {
      return Unexpected{"unknown option " + option};
    }
  }
  auto levels = levelsShownAt(level);
  if (!levels) return Unexpected{"unknown level " + level};
  auto parsed = LogPredicate::parse(predicate);
  if (!parsed) return Unexpected{parsed.error()};
  return StreamOptions{predicate, std::move(*parsed), std::move(*levels)};
}

// One log file followed from where the stream began. A writer past the cap
// replaces the file by its newest half: the old file is read to its end, and
// reading goes on in the new one after the part it kept.
class FollowedLog {
 public:
  explicit FollowedLog(std::string path) : path_(std::move(path)) {}

  void startAtEnd() {
    struct stat st {};
    if (open(st)) offset_ = st.st_size;
  }

  // The complete records written since the last call.
  std::vector<json::Json> takeNew() {
    std::vector<json::Json> records;
    struct stat now {};
    const bool present = ::lstat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode);
    if (fd_ && present && (now.st_ino != inode_ || now.st_dev != device_)) {
      readOn(records);
      // Every read here is positioned, so the descriptor's own offset is still 0.
      const auto old = readDescriptorContents(fd_.get(), path_);
      const off_t kept = old ? static_cast<off_t>(old->size() - newestHalfStart(*old)) : 0;
      partial_.clear();
      struct stat st {};
      if (open(st)) offset_ = std::min(kept, st.st_size);
    } else if (!fd_ && present) {
      struct stat st {};
      if (open(st)) offset_ = 0;
    }
    if (fd_) readOn(records);
    return records;
  }

 private:
  bool open(struct stat& st) {
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    fd_ = std::move(fd);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
  }

  void readOn(std::vector<json::Json>& records) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, offset_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      partial_.append(buffer, static_cast<size_t>(n));
      offset_ += n;
    }
    size_t start = 0;
    for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
      if (auto record = json::parse(std::string_view(partial_).substr(start, end - start)); record && record->is_object()) {
        records.push_back(std::move(*record));
      }
    }
    partial_.erase(0, start);
  }

  std::string path_;
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t offset_ = 0;
  std::string partial_;  // the start of a line not yet complete
};

struct ShowOptions {
  std::string predicateText;
  LogPredicate predicate;
  std::vector<std::string> levels;
  double windowSeconds = 0;
};

// "<n>s", "<n>m", "<n>h" or "<n>d", n a whole number of at most six digits.
std::optional<double> showWindowSeconds(const std::string& text) {
  if (text.size() < 2 || text.size() > 7) return std::nullopt;
  double count = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    count = count * 10 + (text[i] - '0');
  }
  switch (text.back()) {
    case 's': return count;
    case 'm': return count * 60;
    case 'h': return count * 3600;
    case 'd': return count * 86400;
    default: return std::nullopt;
  }
}

Expected<ShowOptions> showOptions(const std::vector<std::string>& args) {
  std::string predicate;
  std::string level = "default";
  std::optional<double> window;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--info" || option == "--debug") {
      level = option.substr(2);
      continue;
    }
    if (i + 1 >= args.size()) return Unexpected{option + " needs a value"};
    const std::string& value = args[++i];
    if (option == "--last") {
      window = showWindowSeconds(value);
      if (!window) return Unexpected{"unreadable window " + value};
    } else if (option == "--style") {
      if (value != "compact") return Unexpected{"unsupported style " + value};
    } else if (option == "--predicate") {
      predicate = value;
    } else {
      return Unexpected{"unknown option " + option};
    }
  }
  if (!window) return Unexpected{std::string("say --last")};
  auto parsed = LogPredicate::parse(predicate);
  if (!parsed) return Unexpected{parsed.error()};
  return ShowOptions{predicate, std::move(*parsed), *levelsShownAt(level), *window};
}

// Every record of one log file; lines that are not JSON objects are passed over.
std::vector<json::Json> logFileRecords(const std::string& path) {
  std::vector<json::Json> records;
  const auto text = readFileContents(path);
  if (!text) return records;
  size_t start = 0;
  for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
    if (auto record = json::parse(std::string_view(*text).substr(start, end - start)); record && record->is_object()) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

double recordTime(const json::Json& record) {
  const auto at = record.find("at");
  return at != record.end() && at->is_number() ? at->get<double>() : 0;
}

bool shownAtLevels(const json::Json& record, const std::vector<std::string>& levels) {
  const auto level = record.find("level");
  const std::string name = level != record.end() && level->is_string() ? level->get<std::string>() : "default";
  return std::find(levels.begin(), levels.end(), name) != levels.end();
}

// Wakes the stream when something changes in the folders of its files.
UniqueFd watchFolders(const std::vector<std::string>& files) {
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch) return watch;
  for (const auto& file : files) {
    const std::string folder = file.substr(0, file.rfind('/'));
    (void)::inotify_add_watch(watch.get(), folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  return watch;
}

void drainDescriptor(int fd) {
  char buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

PersonaRun streamLog(const SimHome& mac, const StreamOptions& options) {
  catchEndingSignals();
  // Listen before the header is out: whoever waits for the header may
  // announce a gap at once.
  auto bus = notificationBusFolder(mac.home());
  if (!bus) return logUsage(bus.error());
  auto receiver = BusReceiver::bind(*bus);
  if (!receiver) return logUsage(receiver.error());

  const auto files = unifiedLogFiles(mac);
  const LogRecordAudience audience(mac);
  const UniqueFd watch = watchFolders(files);
  std::vector<FollowedLog> followed;
  for (const auto& file : files) {
    followed.emplace_back(file);
    followed.back().startAtEnd();
  }
  if (!writeAll(STDOUT_FILENO, compactHeader(options.predicateText))) return {1, std::nullopt};

  for (;;) {
    if (const int signal = endingSignal(); signal != 0) return {0, signal};

    std::vector<json::Json> records;
    for (auto& log : followed) {
      for (auto& record : log.takeNew()) records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const json::Json& a, const json::Json& b) { return recordTime(a) < recordTime(b); });
    for (const auto& record : records) {
      if (!audience.shows(record) || !shownAtLevels(record, options.levels) || !options.predicate.matches(record)) {
        continue;
      }
      if (!writeAll(STDOUT_FILENO, compactLine(record))) return {1, std::nullopt};
    }

    for (const auto& announcement : receiver->drain()) {
      if (announcement.name != kLogStreamAnnouncement) continue;
      const std::string event = announcement.userInfo.value("event", std::string());
      if (event == "end") return {0, std::nullopt};
      if (event == "gap" && !writeAll(STDOUT_FILENO, "Stream gap: messages were dropped\n")) return {1, std::nullopt};
    }

    // Standard output is watched too: a reader that went away without ending
    // the stream (a killed parent) would otherwise leave it running for ever
    // when no matching line comes to fail a write.
    pollfd fds[3] = {{watch.get(), POLLIN, 0}, {receiver->fd(), POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    if (::poll(fds, 3, kStreamPollMs) > 0) {
      if ((fds[2].revents & (POLLERR | POLLHUP)) != 0) return {1, std::nullopt};
      if ((fds[0].revents & POLLIN) != 0) drainDescriptor(watch.get());
    }
  }
}

// What the log held over the last window of simulated wall time, oldest
// first, and then the program ends.
PersonaRun showLog(const SimHome& mac, const ShowOptions& options) {
  const double now = std::chrono::duration<double>(SimClock(mac).wallNow()).count();
  const LogRecordAudience audience(mac);
  std::vector<json::Json> records;
  for (const auto& file : unifiedLogFiles(mac)) {
    for (auto& record : logFileRecords(file)) {
      if (recordTime(record) >= now - options.windowSeconds) records.push_back(std::move(record));
    }
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const json::Json& a, const json::Json& b) { return recordTime(a) < recordTime(b); });
  std::string out = compactHeader(options.predicateText);
  for (const auto& record : records) {
    if (audience.shows(record) && shownAtLevels(record, options.levels) && options.predicate.matches(record)) {
      out += compactLine(record);
    }
  }
  return {writeAll(STDOUT_FILENO, out) ? 0 : 1, std::nullopt};
}

}  // namespace

PersonaRun playLog(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  if (args.empty()) return logUsage("say stream or show");
  if (args[0] != "stream" && args[0] != "show") {
    writeAll(STDERR_FILENO, "log " + args[0] + ": not simulated yet by tarnwick-sim\n");
    return {127, std::nullopt};
  }
  const auto noMac = [] {
    writeAll(STDERR_FILENO, "log: no simulated Mac in HOME\n");
    return PersonaRun{1, std::nullopt};
  };
  if (args[0] == "show") {
    auto options = showOptions(args);
    if (!options) return logUsage(options.error());
    return mac ? showLog(*mac, *options) : noMac();
  }
  auto options = streamOptions(args);
  if (!options) return logUsage(options.error());
  return mac ? streamLog(*mac, *options) : noMac();
}

}  // namespace tw::platform::sim
