#pragma once

#include <sys/types.h>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/cancellation_token.hpp"
#include "update/client/public_update_release.hpp"
#include "update/public_update_failure.hpp"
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

  // Makes `base` (missing folders 0700, existing ones as they are), checks
  // it, and makes a new folder in it named by an upper-case UUID, 0700.
  static PublicUpdateResult<std::filesystem::path> makeOperation();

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
  static QCoro::Task<void> clean(std::filesystem::path operation, PublicUpdateTransaction::Identity identity);
};

}  // namespace tw
