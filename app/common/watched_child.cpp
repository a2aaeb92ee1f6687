#include "app/common/watched_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace tw {

WatchedChild::~WatchedChild() {
  removeTermination();
  reap();
}

bool WatchedChild::running() const {
  if (reaped || !pidfd) return false;
  pollfd fd{pidfd.get(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 0;
}

void WatchedChild::removeTermination() {
  if (!termination) return;
  // This may run inside the notifier's own call: it goes once that returns.
  termination->setEnabled(false);
  QObject::disconnect(termination.get(), nullptr, nullptr, nullptr);
  termination.release()->deleteLater();
}

void WatchedChild::reap() {
  if (reaped || !pidfd) return;
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG) == 0 &&
      info.si_pid != 0) {
    reaped = true;
  }
}

// Through the process descriptor, so that a reused pid is never hit.
int WatchedChild::signal(int number) const {
  if (reaped || !pidfd) return -1;
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd.get(), number, nullptr, 0));
}

Expected<WatchedChild::Launch, std::string> WatchedChild::launch(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::optional<std::vector<std::string>>& environment) {
  auto input = platform::makePipe();
  auto output = platform::makePipe();
  if (!input || !output) return Unexpected{(input ? output.error() : input.error()).message()};
  const platform::ChildStreams streams{input->read.get(), output->write.get(), -1, false};
  auto launched = platform::spawnProgram(program, arguments, environment, streams);
  if (!launched) return Unexpected{launched.error().message()};
  platform::UniqueFd pidfd(platform::pidfdOpen(*launched));
  if (!pidfd) {
    ::kill(*launched, SIGKILL);  // not yet reaped, so the pid is still this child's
    ::waitpid(*launched, nullptr, 0);
    return Unexpected{std::string("pidfd_open failed")};
  }
  auto child = std::make_shared<WatchedChild>();
  child->pid = *launched;
  child->pidfd = std::move(pidfd);
  child->output = std::move(output->read);
  // Our copies of the child's ends go, so that its exit ends our reads.
  return Launch{std::move(child), std::move(input->write)};
}

void WatchedChild::watch(const std::shared_ptr<WatchedChild>& child, std::function<void()> ended) {
  child->termination = std::make_unique<QSocketNotifier>(child->pidfd.get(), QSocketNotifier::Read);
  QObject::connect(child->termination.get(), &QSocketNotifier::activated, child->termination.get(),
                   [weak = std::weak_ptr<WatchedChild>(child), ended = std::move(ended)] {
                     const auto child = weak.lock();
                     if (!child) return;
                     child->removeTermination();
                     child->reap();
                     ended();
                   });
}

}  // namespace tw
