// The queue of desk edits on the coordinator: admission, job files, their
// states, expiry, and the settling of jobs an interruption left behind.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/canonical_text.hpp"
#include "base/uuid_text.hpp"
#include "desk/desk_edit_admission.hpp"
#include "desk/desk_storage.hpp"
#include "platform/runtime/files/atomic_write.hpp"

namespace tw {
namespace {

constexpr const char* kQueueFolder = "desk-edits";
constexpr const char* kOtherMacSaved = "다른 Mac에서 저장한 배치가 있습니다. 최신 배치를 확인한 뒤 다시 적용해 주세요.";
constexpr const char* kInvalidState = "유효하지 않은 배치 요청 상태입니다.";
constexpr const char* kExpired = "배치 요청이 만료되었습니다. 다시 적용해 주세요.";
constexpr const char* kInterrupted =
    "Mac이 다시 시작되어 적용을 완료하지 못했습니다. 저장된 배치를 확인한 뒤 다시 적용해 주세요.";

// Settings and names carry their own base and are merged when carried out,
// so only the other edits must have been made against the stored desk.
bool checksBaseRevision(const DeskEdit& edit) { return edit.intent != "settings" && edit.intent != "names"; }

bool sameJobID(std::string_view stored, std::string_view id) {
  return std::equal(stored.begin(), stored.end(), id.begin(), id.end(), [](char a, char b) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return upper(a) == upper(b);
  });
}

// A job whose commit the profile's receipt names ends as the receipt says.
bool settleByReceipt(DeskJob& job, const std::optional<CommittedDeskEdit>& receipt) {
  if (job.state != DeskJob::applying || !receipt || receipt->id != job.edit.id) return false;
  job.state = receipt->outcome;
  job.error.reset();
  return true;
}

}  // namespace

DeskResult<std::filesystem::path> DeskStorage::jobFile(std::string_view id) const {
  // Only the re-rendered text names the file: a lower-case copy of an
  // identifier must not name another file.
  const auto upper = upperCaseUuid(id);
  if (!upper) return Unexpected{QuorvaneError("유효하지 않은 배치 요청 번호입니다.")};
  return base_ / kQueueFolder / (*upper + ".json");
}

DeskResult<DeskJob> DeskStorage::writeJob(const DeskJob& job) const {
  const auto file = jobFile(job.edit.id);
  if (!file) return Unexpected{file.error()};
  std::string bytes;
  try {
    bytes = json::encode(job, DateForm::referenceSeconds);
  } catch (const json::EncodeError& e) {
    return Unexpected{DeskStoreError::json(e.what())};
  }
  // Created 0600 before its first byte; set again after, whatever came before.
  if (auto written = platform::writeFileAtomically(file->string(), bytes, 0600); !written) {
    return Unexpected{DeskStoreError(DeskStoreError::Kind::file, written.error())};
  }
  if (::chmod(file->c_str(), 0600) != 0) return Unexpected{DeskStoreError::file("chmod", file->string(), errno)};
  return job;
}

DeskResult<DeskJob> DeskStorage::expire(DeskJob job) const {
  if (job.state != DeskJob::pending) return job;
  if (now().secondsSinceReference - job.createdAt.secondsSinceReference <= pendingLifetime) return job;
  job.state = DeskJob::expired;
  job.error = kExpired;
  return writeJob(job);
}

DeskResult<DeskJob> DeskStorage::readJob(std::string_view id) const {
  const auto file = jobFile(id);
  if (!file) return Unexpected{file.error()};
  const auto bytes = plainData(*file);
  if (!bytes) return Unexpected{bytes.error()};
  // A missing job stays recognisable as the file that is not there.
  if (!*bytes) return Unexpected{DeskStoreError::file("open", file->string(), ENOENT)};
  auto job = json::decode<DeskJob>(**bytes, DateForm::referenceSeconds);
  if (!job) return Unexpected{DeskStoreError::json(job.error())};
  if (!sameJobID(job->edit.id, id)) return Unexpected{QuorvaneError("배치 요청 기록이 일치하지 않습니다.")};
  return expire(std::move(*job));
}

DeskResult<DeskJob> DeskStorage::submit(const DeskEdit& edit) const {
  if (auto admitted = admitDeskEdit(edit); !admitted) return Unexpected{admitted.error()};
  return locked([&]() -> DeskResult<DeskJob> {
    const auto file = jobFile(edit.id);
    if (!file) return Unexpected{file.error()};
    if (std::filesystem::exists(*file)) {
      auto stored = readJob(edit.id);
      if (!stored) return stored;
      // The same edit again is accepted as the job it already is.
      if (stored->edit == edit) return stored;
      return Unexpected{QuorvaneError("동일한 요청 번호에 다른 배치를 저장할 수 없습니다.")};
    }
    if (checksBaseRevision(edit)) {
      const auto revision = this->revision();
      if (!revision) return Unexpected{revision.error()};
      if (!canonicallyEqual(*revision, edit.baseRevision)) return Unexpected{QuorvaneError(kOtherMacSaved)};
    }
    return writeJob(DeskJob{edit, std::string(DeskJob::pending), std::nullopt, now()});
  });
}

DeskResult<DeskJob> DeskStorage::job(std::string_view id) const {
  return locked([&]() -> DeskResult<DeskJob> {
    auto job = readJob(id);
    if (!job || job->state != DeskJob::applying) return job;
    const auto receipt = committedEdit();
    if (!receipt) return Unexpected{receipt.error()};
    if (!settleByReceipt(*job, *receipt)) return job;
    return writeJob(*job);
  });
}

DeskResult<DeskJob> DeskStorage::cancel(std::string_view id) const {
  return locked([&]() -> DeskResult<DeskJob> {
    auto job = readJob(id);
    if (!job || job->state != DeskJob::pending) return job;
    job->state = DeskJob::cancelled;
    job->error.reset();
    return writeJob(*job);
  });
}

DeskResult<DeskJob> DeskStorage::mark(std::string_view id, std::string_view state,
                                      const std::optional<std::string>& error) const {
  return locked([&]() -> DeskResult<DeskJob> {
    auto job = readJob(id);
    if (!job || DeskJob::isTerminal(job->state)) return job;
    const bool finishing = state == DeskJob::applied || state == DeskJob::saved;
    if (!finishing && state != DeskJob::applying && state != DeskJob::failed) {
      return Unexpected{QuorvaneError(kInvalidState)};
    }
    if (finishing && job->state != DeskJob::applying) return Unexpected{QuorvaneError(kInvalidState)};
    if (state == DeskJob::applying && job->state == DeskJob::pending && checksBaseRevision(job->edit)) {
      const auto revision = this->revision();
      if (!revision) return Unexpected{revision.error()};
      if (!canonicallyEqual(*revision, job->edit.baseRevision)) {
        // The caller learns it from the job's state, not from a failure.
        job->state = DeskJob::failed;
        job->error = kOtherMacSaved;
        return writeJob(*job);
      }
    }
    job->state = std::string(state);
    job->error = error;
    return writeJob(*job);
  });
}

DeskResult<std::vector<DeskJob>> DeskStorage::queuedJobs() const {
  std::error_code error;
  const std::filesystem::path folder = base_ / kQueueFolder;
  std::vector<std::string> ids;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& entry = it->path();
    if (entry.extension() == ".json") ids.push_back(entry.stem().string());
  }
  if (error) return Unexpected{DeskStoreError::file("list", folder.string(), error.value())};

  std::vector<DeskJob> jobs;
  CanonicalTextSet seen;
  for (const std::string& id : ids) {
    const auto upper = upperCaseUuid(id);
    if (!upper || !seen.insert(*upper).second) continue;
    const auto bytes = plainData(base_ / kQueueFolder / (*upper + ".json"));
    if (!bytes || !*bytes) continue;
    auto job = json::decode<DeskJob>(**bytes, DateForm::referenceSeconds);
    if (!job || !sameJobID(job->edit.id, id)) continue;
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

DeskResult<std::optional<DeskJob>> DeskStorage::nextPending() const {
  return locked([&]() -> DeskResult<std::optional<DeskJob>> {
    auto jobs = queuedJobs();
    if (!jobs) return Unexpected{jobs.error()};
    const auto receipt = committedEdit();
    if (!receipt) return Unexpected{receipt.error()};
    std::vector<DeskJob> pending;
    for (DeskJob& job : *jobs) {
      auto current = expire(std::move(job));
      if (!current) return Unexpected{current.error()};
      if (settleByReceipt(*current, *receipt)) {
        if (auto written = writeJob(*current); !written) return Unexpected{written.error()};
      }
      if (current->state == DeskJob::pending) pending.push_back(std::move(*current));
    }
    if (pending.empty()) return std::optional<DeskJob>();
    std::stable_sort(pending.begin(), pending.end(), DeskJob::queuedBefore);
    return std::optional<DeskJob>(std::move(pending.front()));
  });
}

DeskResult<void> DeskStorage::recoverInterrupted() const {
  return locked([&]() -> DeskResult<void> {
    const auto receipt = committedEdit();
    if (!receipt) return Unexpected{receipt.error()};
    auto jobs = queuedJobs();
    if (!jobs) return Unexpected{jobs.error()};
    for (DeskJob& job : *jobs) {
      if (job.state != DeskJob::applying) continue;
      if (!settleByReceipt(job, *receipt)) {
        job.state = DeskJob::failed;
        job.error = kInterrupted;
      }
      if (auto written = writeJob(job); !written) return Unexpected{written.error()};
    }
    return {};
  });
}

}  // namespace tw
