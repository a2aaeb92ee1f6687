#include "helper/core/resident_read_mode.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <optional>
#include <thread>

#include "helper/core/helper_context.hpp"
#include "helper/core/helper_entry.hpp"
#include "helper/core/reply_writer.hpp"
#include "helper/core/resident_read_server.hpp"
#include "observation/executable_generation.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/displays/display_reconfiguration.hpp"

namespace tw {
namespace {

constexpr int kResidentSetUpFailed = 2;

// Registered only so that the display system keeps this process's view of
// the displays current between requests; nothing is done on a change.
void ignoreResidentReconfiguration(uint32_t, uint32_t, void*) {}

}  // namespace

int ResidentReadMode::run(const HelperContext& context, const HelperStreams& streams,
                          platform::DisplayReconfiguration& reconfiguration) {
  // The file the kernel named at start, not /proc/self/exe read again: after
  // a replacement that names the old, deleted file, which never changes.
  const ExecutableGeneration generation(context.helperExecutable.string());

  int argc = 1;
  char name[] = "Tarnwick Helper";
  char* argv[] = {name, nullptr};
  std::optional<QCoreApplication> owned;
  if (QCoreApplication::instance() == nullptr) owned.emplace(argc, argv);
  QCoreApplication* application = QCoreApplication::instance();
  platform::Application helperApplication;
  helperApplication.setActivationPolicy(platform::Application::ActivationPolicy::prohibited);

  if (reconfiguration.registerCallback(ignoreResidentReconfiguration, nullptr) != 0) return kResidentSetUpFailed;

  // Each line runs on the main thread while the loop waits: a queued call
  // that did not block would let the loop read on, running two requests at
  // once or answering out of order.
  const ResidentReadServer::Serve serveOnMain = [application](const std::string& line) {
    std::optional<std::string> reply;
    const auto serveLine = [&reply, &line] { reply = helperReplyLine(ResidentReadServer::reply(line)); };
    QMetaObject::invokeMethod(application, serveLine, Qt::BlockingQueuedConnection);
    return reply;
  };
  const ResidentReadServer::Current current = [&generation] { return generation.isCurrent(); };

  std::thread loop([&, application] {
    const int status = ResidentReadServer::run(streams.input, streams.output, current, serveOnMain);
    const auto finish = [status] { QCoreApplication::exit(status); };
    QMetaObject::invokeMethod(application, finish, Qt::QueuedConnection);
  });
  const int status = QCoreApplication::exec();
  loop.join();
  (void)reconfiguration.removeCallback(ignoreResidentReconfiguration, nullptr);
  return status;
}

}  // namespace tw
