#pragma once

#include <sys/types.h>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "update/client/public_update_release.hpp"
#include "update/public_update_failure.hpp"
#include "update/public_update_hold.hpp"
#include "update/public_update_process.hpp"
#include "update/public_update_transaction.hpp"
#include "update/public_update_verification.hpp"

namespace tw {

// The application's half of a public update: a private operation folder in
// the caches, the staged build placed there beside a checked copy of the
// installed application, and that copy started as the installer, which
// replaces the installed bundle while nothing runs from it.
struct PublicUpdateInstallation {
  // The only place a public update installs to: the Mac's
  // "/Applications/Tarnwick.app". Empty when the Mac has no such place, so
  // that no running copy matches it.
  static std::filesystem::path target();
  // Where operation folders are made: the caches' "public-updates".
  static std::filesystem::path base();
  // The file in which the installer leaves its outcome.
  static std::filesystem::path result();

  // Verification unless `directory` is reached through no link at all, is a
  // folder, and, when `isPrivate`, is the effective user's with permission
  // bits exactly 0700.
  static PublicUpdateResult<void> checkDirectory(const std::filesystem::path& directory, bool isPrivate);

  // A file's metadata, read without following a final link, so that a file
  // changed or put in its place between a check and its use is noticed.
  // Linux's device number is 64-bit and is kept whole.
  struct ExecutableIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;
    int64_t nanoseconds = 0;
    int64_t changed = 0;
    int64_t changedNanoseconds = 0;

    // Verification unless `file` is a regular file with one link.
    static PublicUpdateResult<ExecutableIdentity> read(const std::filesystem::path& file);
    friend bool operator==(const ExecutableIdentity&, const ExecutableIdentity&) = default;
  };

  // What preparing hands to the launch.
  struct Prepared {
    std::filesystem::path operation;
    std::filesystem::path executable;  // operation/"installer.app/Contents/MacOS/Tarnwick"
    int64_t expected = 0;              // the installed build
    PublicUpdateRelease release;
    ExecutableIdentity identity;       // of `executable`
  };

  // A new operation folder, and the hold that keeps it from a sweep while
  // it is in use.
  struct Operation {
    std::filesystem::path path;
    PublicUpdateHold hold;
  };

  // Makes `base` (missing folders 0700, existing ones as they are), checks
  // it, and makes a new folder in it named by an upper-case UUID, 0700,
  // held from the moment it exists.
  static PublicUpdateResult<Operation> makeOperation();
  // Whether `name` names an operation folder: the canonical upper-case text
  // of a UUID. On a case-sensitive file system a lower-case copy would name
  // another folder.
  static bool isOperationName(const std::string& name);
  // Removes every operation folder in `base` that no process holds, which
  // processes that ended left there; other entries stay. Nothing is swept
  // while an update holds the update gate. Blocking; errors are ignored.
  static void sweep();

  // A flag that turns true when `token` is cancelled. The token belongs to
  // the caller's thread; the preparation, on a thread of its own, reads
  // this flag instead.
  using StopFlag = std::shared_ptr<const std::atomic<bool>>;
  static StopFlag stopFlag(const platform::CancellationToken& token);

  // What a preparation works with besides its arguments: the caller's
  // cancellation, the checks' context and the copy of the installed bundle.
  struct Preparation {
    StopFlag stopped;  // none: never cancelled
    VerificationContext context;
    PublicUpdateTransaction::Copy copy = PublicUpdateTransaction::copyBundle;
  };

  // The largest main executable read whole for its digest.
  static constexpr size_t executableMaximum = 67'108'864;

  // Moves the verified `candidate` into `operation` as "Tarnwick.app" and
  // places a verified copy of `current` beside it as "installer.app".
  // Blocking (the copy may take minutes): run it inside PublicUpdateWork.
  // A failure after the move leaves `operation` for the caller's `clean`.
  static PublicUpdateResult<Prepared> prepare(const std::filesystem::path& operation,
                                              const std::filesystem::path& candidate,
                                              const std::filesystem::path& current,
                                              const PublicUpdateRelease& release,
                                              const Preparation& preparation);

  // The started installer. It runs in a session of its own and is never
  // ended by this handle; the handle only reads how it ended.
  class Installer {
   public:
    Installer(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    Installer(Installer&& other) noexcept;
    Installer& operator=(Installer&& other) noexcept;
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;
    ~Installer();

    pid_t pid() const { return pid_; }
    // Its exit status once it has ended within `waitMs` milliseconds (128 +
    // the signal for one a signal ended), nothing while it still runs.
    std::optional<int> exitStatus(int waitMs = 0);

   private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
  };

  // Starts the prepared installer with "--install-public-update", the
  // operation folder, the installed and new builds, the release's version
  // and minimum system, in the self-update's reduced environment with its
  // standard streams on the null device; verification when its executable
  // changed since it was prepared.
  static PublicUpdateResult<Installer> launch(const Prepared& prepared);

  // Removes `operation` with everything in it, off the caller's thread,
  // while it is still the folder `identity` names; errors are ignored.
  // `hold` is let go once the folder is gone.
  static QCoro::Task<void> clean(std::filesystem::path operation, PublicUpdateTransaction::Identity identity,
                                 PublicUpdateHold hold = {});

  // The installer's side. Its command lines are matched against these
  // patterns (extended regular expressions over Mac-form command lines):
  // every copy of the application, every helper and stager, and the
  // long-lived helper children that end only when asked to.
  static constexpr std::string_view applicationPattern =
      R"(^/Applications/Tarnwick\.app/Contents/(MacOS/(Quorvane|Tarnwick)|Library/LoginItems/)"
      R"(Tarnwick (Background|Login)\.app/Contents/MacOS/Tarnwick (Background|Login))([[:space:]]|$))";
  static constexpr std::string_view helperPattern =
      R"(^/Applications/Tarnwick\.app/Contents/Helpers/(QuorvaneHelper|Tarnwick Helper|Tarnwick Updater))"
      R"(([[:space:]]|$))";
  static constexpr std::string_view terminationPattern =
      R"(^/Applications/Tarnwick\.app/Contents/Helpers/((QuorvaneHelper|Tarnwick Helper) --serve-reads|)"
      R"(Tarnwick Updater stage)$)";
  static constexpr std::string_view finishedNotification = "com.vesk.Quorvane.publicUpdateFinished";
  static constexpr std::string_view rootIdentifier = "com.vesk.Quorvane";

  static constexpr int quitAttempts = 40;
  static constexpr int drainAttempts = 100;
  static constexpr int readinessAttempts = 10;

  // The outside tools the installer reaches: PublicUpdateProcess's `status`
  // and `matchingProcesses` unless a test hands in its own.
  struct Tools {
    using Status = std::function<PublicUpdateResult<PublicUpdateProcess::Result>(
        const std::string& executable, const std::vector<std::string>& arguments, double timeout)>;
    using Matching = std::function<PublicUpdateResult<std::vector<pid_t>>(const std::string& pattern)>;
    Status status;
    Matching matching;
  };

  // What the install mode works with besides its arguments. `standard()`
  // gives this process on this Mac; a test replaces members, the steps
  // below included, to reach each failure in-process.
  struct Installing;
  using Sleep = std::function<void(platform::Clock::Nanoseconds)>;
  using Step = std::function<PublicUpdateResult<void>(const Installing&)>;
  using Readiness = std::function<PublicUpdateResult<void>(const Installing&, int64_t build)>;
  struct Installing {
    VerificationContext context;
    int32_t pid = 0;                // the installer's own process
    std::filesystem::path bundle;   // the installer's own bundle
    std::filesystem::path target;   // the installed application
    std::filesystem::path gate;     // the update gate's folder
    const platform::Clock* clock = nullptr;
    Sleep sleep;                    // between attempts, on `clock`
    Tools tools;
    Step quit;
    Step drain;
    Readiness readiness;
    PublicUpdateTransaction::Copy copy = PublicUpdateTransaction::copyBundle;
    // Replaces the result file with these bytes.
    std::function<Expected<void>(std::string_view bytes)> writeResult;
    // Posts the finished notification.
    std::function<void()> announce;

    static Installing standard();
  };

  // Blocks until `clock`'s uptime has moved on by `span`, looking again at
  // least every 250 ms and whenever the clock wakes its sleepers, so that an
  // advance of the Mac's clock ends the wait.
  static void sleepOn(const platform::Clock& clock, platform::Clock::Nanoseconds span);

  // Called first at program entry, before any application object exists.
  // False when `arguments` name neither installer mode. Otherwise the mode
  // runs: true once it succeeded (the caller ends with status 0); a mode
  // that fails ends the process with its own status and does not return.
  static bool handle(const std::vector<std::string>& arguments);

  // The mode `arguments` name and its exit status, or nothing when they name
  // neither "--public-update-selfcheck" alone nor "--install-public-update"
  // anywhere. The self-check's line goes to standard output, its failure to
  // standard error.
  static std::optional<int> run(const std::vector<std::string>& arguments, const Installing& installing);

  // The install mode once its arguments were read: the installer refuses any
  // folder but the operation folder it was started from, installs, leaves
  // the result file and posts the notification. 0 once the new build runs;
  // 1 on any failure, with no result file when the installer was not where
  // it belongs or the file could not be written.
  static int execute(const std::filesystem::path& operation, int64_t expected, int64_t build,
                     const std::string& version, const std::string& minimum, const Installing& installing);

  // Checks the installer and the candidate, takes the update gate, shuts the
  // application and its helpers down and swaps the candidate in, rolling
  // back when the new build does not come up. Whatever fails, the previous
  // or the new build is in place, the gate is released, and the previous
  // application is opened again when it ran before and nothing runs now.
  static PublicUpdateResult<void> install(const std::filesystem::path& operation, int64_t expected, int64_t build,
                                          const std::string& version, const std::string& minimum,
                                          const Installing& installing);

  // Asks the application to quit until no copy of it runs: installation
  // after 40 rounds half a second apart.
  static PublicUpdateResult<void> quit(const Installing& installing);
  // Marks the helpers draining through the helper's update lock, then asks
  // the long-lived helper children to end until no helper runs:
  // installation after 100 rounds a tenth of a second apart.
  static PublicUpdateResult<void> drain(const Installing& installing);
  // Clears the draining flag, opens the swapped-in application in the
  // background and waits for it to report `build` from a process started
  // since: installation after 10 rounds.
  static PublicUpdateResult<void> ready(const Installing& installing, int64_t build);
};

}  // namespace tw
