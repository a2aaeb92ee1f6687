#include "update/personal_update_stage.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/sigpipe_guard.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {

struct PersonalUpdateStage::State {
  std::mutex lock;
  // The running stager's pidfd, shared so that a cancel holding it never
  // signals a descriptor number that was closed and reused meanwhile.
  std::shared_ptr<platform::UniqueFd> process;
  bool cancelled = false;
};

namespace {

using Clock = std::chrono::steady_clock;
using State = PersonalUpdateStage::State;

constexpr size_t kReadChunk = 4'096;
constexpr int kPollMs = 250;
constexpr char kEnvironmentNames[][8] = {"PATH", "HOME", "USER", "LOGNAME", "TMPDIR"};

const Unexpected<PersonalUpdateError> kDownloadFailed{PersonalUpdateError::download};

// The stager of one attempt: its pid, which only this attempt reaps, and
// the pidfd every signal goes through.
struct StageChild {
  pid_t pid = 0;
  std::shared_ptr<platform::UniqueFd> pidfd;

  void signal(int number) const { platform::pidfdSendSignal(pidfd->get(), number); }
  bool exitsWithin(int milliseconds) const {
    pollfd ended{pidfd->get(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&ended, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }
  int reap() const {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
  // The termination request, and a kill when the grace passes without an end.
  int terminate() const {
    signal(SIGTERM);
    const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(PersonalUpdateStage::terminationGrace);
    if (!exitsWithin(static_cast<int>(grace.count()))) signal(SIGKILL);
    return reap();
  }
};

// After cancel() has sent the termination request, the attempt gives the
// stager the grace and then kills it, so that no stager that ignores the
// request can hold the install.
class CancelWatch {
 public:
  void tick(State& state, const StageChild& child) {
    if (!seen_) {
      std::lock_guard guard(state.lock);
      if (state.cancelled) seen_ = Clock::now();
    }
    if (seen_ && Clock::now() - *seen_ >= PersonalUpdateStage::terminationGrace) child.signal(SIGKILL);
  }

 private:
  std::optional<Clock::time_point> seen_;
};

bool isCancelled(State& state) {
  std::lock_guard guard(state.lock);
  return state.cancelled;
}

void clearProcess(State& state) {
  std::lock_guard guard(state.lock);
  state.process.reset();
}

// Waits for the stager's end, however long it takes unless cancelled.
int awaitChild(State& state, const StageChild& child) {
  CancelWatch watch;
  while (!child.exitsWithin(kPollMs)) watch.tick(state, child);
  return child.reap();
}

std::string normalizedText(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal.string();
}

// What the progress lines have said so far.
struct StageProgress {
  std::optional<std::filesystem::path> staged;
};

// One complete line; false when it fails the attempt.
bool applyStageLine(std::string_view line, StageProgress& stage, const PersonalUpdateStage::Progress& progress) {
  if (line.size() > PersonalUpdateStage::lineMaximum) return false;
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (!object.is_object()) return false;
  const auto state = object.find("state");
  if (state == object.end() || !state->is_string()) return false;
  if (*state == "downloading") {
    const auto percent = object.find("percent");
    if (percent == object.end() || !percent->is_number()) return true;
    const double value = percent->get<double>();
    if (!std::isfinite(value)) return true;
    if (progress) progress(static_cast<int>(std::trunc(std::clamp(value, 0.0, 100.0))));
  } else if (*state == "staged") {
    const auto path = object.find("path");
    if (path != object.end() && path->is_string()) stage.staged = std::filesystem::path(path->get<std::string>());
  }
  return true;
}

// Reads the stager's output to its end. False when the output fails the
// attempt; `rest` keeps an unfinished last line.
bool readStageOutput(State& state, const StageChild& child, int output, StageProgress& stage, std::string& rest,
                     const PersonalUpdateStage::Progress& progress) {
  CancelWatch watch;
  size_t total = 0;
  char chunk[kReadChunk];
  while (true) {
    pollfd readable{output, POLLIN, 0};
    const int ready = ::poll(&readable, 1, kPollMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) {
      watch.tick(state, child);
      continue;
    }
    const ssize_t n = ::read(output, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (total + static_cast<size_t>(n) > PersonalUpdateStage::outputMaximum) return false;
    total += static_cast<size_t>(n);
    rest.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!applyStageLine(std::string_view(rest).substr(start, end - start), stage, progress)) return false;
    }
    rest.erase(0, start);
    if (rest.size() > PersonalUpdateStage::lineMaximum) return false;
  }
}

PersonalUpdateStage::Result stageAttempt(State& state, const std::filesystem::path& helper, const std::string& request,
                                         const std::string& archiveRoot, const std::filesystem::path& destination,
                                         const PersonalUpdateStage::Progress& progress) {
  if (request.size() > PersonalUpdateStage::requestMaximum) return kDownloadFailed;
  auto input = platform::makePipe();
  auto output = platform::makePipe();
  if (!input || !output) return kDownloadFailed;
  const std::vector<std::string> environment = PersonalUpdateStage::environmentEntries();

  // Launching under the lock: a cancel either comes first and stops the
  // launch, or finds the stager and terminates it.
  StageChild child;
  {
    std::lock_guard guard(state.lock);
    if (state.cancelled) return Unexpected{PersonalUpdateError::cancelled};
    const platform::ChildStreams streams{input->read.get(), output->write.get(), -1};
    const auto pid = platform::spawnProgram(helper.string(), {"stage"}, environment, streams);
    if (!pid) return kDownloadFailed;
    child.pid = *pid;
    child.pidfd = std::make_shared<platform::UniqueFd>(platform::pidfdOpen(*pid));
    if (!*child.pidfd) {
      ::kill(*pid, SIGKILL);  // not reaped yet, so the pid is still this child's
      child.reap();
      return kDownloadFailed;
    }
    state.process = child.pidfd;
  }
  input->read.reset();
  output->write.reset();

  const auto failed = [&] {
    child.terminate();
    clearProcess(state);
    return kDownloadFailed;
  };
  {
    platform::SigpipeGuard guard;
    const bool written = platform::writeAll(input->write.get(), request);
    if (!written && errno == EPIPE) guard.noteBrokenPipe();
    if (!written) return failed();
  }
  input->write.reset();

  StageProgress stage;
  std::string rest;
  if (!readStageOutput(state, child, output->read.get(), stage, rest, progress)) return failed();
  const int status = awaitChild(state, child);
  const bool cancelled = isCancelled(state);
  clearProcess(state);
  if (cancelled) return Unexpected{PersonalUpdateError::cancelled};

  const std::filesystem::path expected = destination / archiveRoot;
  struct stat st {};
  const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0 && rest.empty() && stage.staged &&
                         normalizedText(*stage.staged) == normalizedText(expected) &&
                         ::lstat(expected.c_str(), &st) == 0;
  if (!succeeded) return kDownloadFailed;
  return expected;
}

}  // namespace

PersonalUpdateStage::PersonalUpdateStage() : state_(std::make_shared<State>()) {}

PersonalUpdateStage::~PersonalUpdateStage() = default;

std::vector<std::pair<std::string, std::string>> PersonalUpdateStage::environment() {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const char* name : kEnvironmentNames) {
    if (const char* value = std::getenv(name)) kept.emplace_back(name, value);
  }
  return kept;
}

std::vector<std::string> PersonalUpdateStage::environmentEntries() {
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment()) entries.push_back(name + "=" + value);
  return entries;
}

Expected<std::string, PersonalUpdateError> PersonalUpdateStage::request(const PersonalUpdateRelease& release,
                                                                        const std::filesystem::path& destination) {
  try {
    const nlohmann::json request = {{"schema", 1},
                                    {"url", release.url.toString(QUrl::FullyEncoded).toStdString()},
                                    {"size", release.size},
                                    {"sha512", release.sha512},
                                    {"archive_root", release.archiveRoot},
                                    {"destination", destination.string()}};
    return request.dump();
  } catch (const nlohmann::json::exception&) {
    return kDownloadFailed;
  }
}

QCoro::Task<PersonalUpdateStage::Result> PersonalUpdateStage::run(std::filesystem::path helper,
                                                                  const PersonalUpdateRelease& release,
                                                                  std::filesystem::path destination,
                                                                  Progress progress) {
  auto written = request(release, destination);
  if (!written) co_return Unexpected{written.error()};
  auto staging = run(std::move(helper), std::move(*written), release.archiveRoot, std::move(destination),
                     std::move(progress));
  auto result = co_await staging;
  co_return result;
}

QCoro::Task<PersonalUpdateStage::Result> PersonalUpdateStage::run(std::filesystem::path helper, std::string request,
                                                                  std::string archiveRoot,
                                                                  std::filesystem::path destination,
                                                                  Progress progress) {
  auto promise = std::make_shared<QPromise<Result>>();
  QFuture<Result> attempt = promise->future();
  promise->start();
  // A thread of its own: the attempt blocks on the stager for as long as
  // it runs, and holds the shared state, never the runner.
  std::thread([state = state_, helper = std::move(helper), request = std::move(request),
               archiveRoot = std::move(archiveRoot), destination = std::move(destination),
               progress = std::move(progress), promise] {
    promise->addResult(stageAttempt(*state, helper, request, archiveRoot, destination, progress));
    promise->finish();
  }).detach();
  auto result = co_await attempt;
  co_return result;
}

void PersonalUpdateStage::cancel() {
  std::shared_ptr<platform::UniqueFd> running;
  {
    std::lock_guard guard(state_->lock);
    state_->cancelled = true;
    running = state_->process;
  }
  if (running) platform::pidfdSendSignal(running->get(), SIGTERM);
}

}  // namespace tw
