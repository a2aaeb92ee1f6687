#pragma once

// Fakes of everything the personal update model drives, for its tests: a
// scripted service, an identity that counts its reads, checks and a
// hand-off that record their calls, and an operation folder in a test's
// own folder. The installed build is 41.

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QPromise>
#include <QUrl>
#include <qcoro/qcorofuture.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/runtime/clock/manual_clock.hpp"
#include "update/personal/personal_update_model.hpp"

namespace tw::testing {

inline constexpr int64_t kInstalledBuild = 41;

inline PersonalUpdateConfiguration personalConfiguration() {
  PersonalUpdateConfiguration configuration;
  configuration.serviceURL = QUrl("https://personal.example");
  return configuration;
}

// The offer of `build`, whose archive has the digest `fill` repeated.
inline PersonalUpdateRelease personalOffer(int64_t build, char fill = 'A') {
  PersonalUpdateRelease release;
  release.version = PersonalUpdateVersion{build};
  release.size = 1'000;
  release.sha512 = std::string(86, fill) + "==";
  release.archiveRoot = "Quorvane.app";
  release.notes = "고침";
  release.url = QUrl("https://personal.example/v1/download?t=1");
  return release;
}

inline PersonalUpdateResult<PersonalUpdateReply> offering(std::optional<PersonalUpdateRelease> release) {
  return PersonalUpdateReply{PersonalUpdateReply::Release{std::move(release)}};
}
inline PersonalUpdateResult<PersonalUpdateReply> enrolment(std::string status) {
  return PersonalUpdateReply{PersonalUpdateReply::Enrollment{std::move(status)}};
}
inline PersonalUpdateResult<PersonalUpdateReply> refusal(PersonalUpdateError error) {
  return personalUpdateFailure(error);
}
// A failure that is none of the channel's own cases.
inline PersonalUpdateResult<PersonalUpdateReply> platformFailure() {
  return Unexpected{PersonalUpdateFailure(std::make_error_code(std::errc::connection_reset))};
}

// The service: every request is noted, and answered at once by `answer`.
struct FakePersonalService {
  std::vector<std::string> asked;
  std::function<PersonalUpdateResult<PersonalUpdateReply>(const std::string& operation)> answer =
      [](const std::string&) { return offering(std::nullopt); };
  int clientsMade = 0;
  int identityReads = 0;
  bool identityFails = false;

  // Answers "check" with `check` and "enroll" with `enroll`.
  void answers(PersonalUpdateResult<PersonalUpdateReply> check,
               PersonalUpdateResult<PersonalUpdateReply> enroll = enrolment("approved")) {
    answer = [check, enroll](const std::string& operation) { return operation == "enroll" ? enroll : check; };
  }
  size_t count(const std::string& operation) const {
    size_t n = 0;
    for (const auto& one : asked) n += one == operation;
    return n;
  }
};

inline QCoro::Task<PersonalUpdateResult<PersonalUpdateReply>> answerFrom(std::shared_ptr<FakePersonalService> service,
                                                                         std::string operation,
                                                                         platform::CancellationToken cancellation) {
  (void)cancellation;
  service->asked.push_back(operation);
  co_return service->answer(operation);
}

inline QCoro::Task<Expected<PersonalUpdateIdentity, PersonalUpdateError>> identityFrom(
    std::shared_ptr<FakePersonalService> service) {
  ++service->identityReads;
  if (service->identityFails) co_return Unexpected{PersonalUpdateError::identity};
  co_return PersonalUpdateIdentity::fromRaw(std::vector<uint8_t>(32, 7));
}

// What the installation steps after the re-check did.
struct FakeInstallation {
  std::filesystem::path root;  // operation folders are made below it
  PersonalUpdateResult<void> signature;
  PersonalUpdateResult<void> candidate;
  PersonalUpdateResult<pid_t> handoff = pid_t{4242};
  int signatureChecks = 0;
  int candidateChecks = 0;
  int operationsMade = 0;
  std::optional<std::filesystem::path> operation;  // the last one made
  std::filesystem::path handedCandidate;
  std::optional<PersonalUpdateRelease> handedRelease;
  PersonalUpdateInstallation::Completion completion;
};

// One staging attempt that ends with `result` once the test says so, or at
// once when `immediate`; it notes its runs and cancels.
class FakeStaging final : public PersonalUpdateModel::Staging {
 public:
  struct Script {
    PersonalUpdateStage::Result result = std::filesystem::path();
    std::vector<int> percentages;
    int runs = 0;
    int cancels = 0;
    std::filesystem::path helper;
    std::filesystem::path destination;
    PersonalUpdateStage::Progress progress;  // kept for reports after the run
    std::function<void()> finish;            // set while a held run waits
    bool hold = false;
  };
  explicit FakeStaging(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  QCoro::Task<PersonalUpdateStage::Result> run(std::filesystem::path helper, PersonalUpdateRelease release,
                                               std::filesystem::path destination,
                                               PersonalUpdateStage::Progress progress) override {
    (void)release;
    auto script = script_;
    ++script->runs;
    script->helper = helper;
    script->destination = destination;
    script->progress = progress;
    for (const int percent : script->percentages) progress(percent);
    if (script->hold) {
      auto held = std::make_shared<QPromise<void>>();
      held->start();
      QFuture<void> released = held->future();
      script->finish = [held] { held->finish(); };
      co_await released;
    }
    PersonalUpdateStage::Result result = script->result;  // a member would be moved from
    co_return result;
  }
  void cancel() override { ++script_->cancels; }

 private:
  std::shared_ptr<Script> script_;
};

// The model's seams over the fakes; the running bundle is the target
// "<root>/Applications/Tarnwick.app".
inline PersonalUpdateModel::Seams fakeSeams(std::shared_ptr<FakePersonalService> service,
                                            std::shared_ptr<FakeInstallation> installation,
                                            std::shared_ptr<FakeStaging::Script> staging,
                                            const platform::Clock& clock) {
  namespace fs = std::filesystem;
  PersonalUpdateModel::Seams seams;
  seams.identity = [service] { return identityFrom(service); };
  seams.makeClient = [service](const PersonalUpdateConfiguration&, const PersonalUpdateIdentity&,
                               PersonalUpdateVersion) -> PersonalUpdateModel::Request {
    ++service->clientsMade;
    return [service](std::string operation, platform::CancellationToken cancellation) {
      return answerFrom(service, std::move(operation), std::move(cancellation));
    };
  };
  seams.makeStage = [staging]() -> std::shared_ptr<PersonalUpdateModel::Staging> {
    return std::make_shared<FakeStaging>(staging);
  };
  seams.signature = [installation](const fs::path&) {
    ++installation->signatureChecks;  // on the worker thread, awaited before it is read
    return installation->signature;
  };
  seams.candidate = [installation](const fs::path&, const fs::path&, const PersonalUpdateRelease&) {
    ++installation->candidateChecks;
    return installation->candidate;
  };
  seams.makeOperation = [installation]() -> PersonalUpdateResult<fs::path> {
    const fs::path operation = installation->root / "operations" / std::to_string(++installation->operationsMade);
    fs::create_directories(operation / "candidate");
    installation->operation = operation;
    return operation;
  };
  seams.handoff = [installation](const fs::path&, const fs::path& candidate, const fs::path&,
                                 const PersonalUpdateRelease& release,
                                 PersonalUpdateInstallation::Completion completion) {
    installation->handedCandidate = candidate;
    installation->handedRelease = release;
    installation->completion = std::move(completion);
    return installation->handoff;
  };
  seams.target = installation->root / "Applications/Tarnwick.app";
  seams.bundle = seams.target;
  seams.resultFile = installation->root / "personal-update-result.json";
  seams.clock = &clock;
  return seams;
}

}  // namespace tw::testing
