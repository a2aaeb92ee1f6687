#include "tools/launcher/login_launcher.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <string>

#include "bundle/app_bundle.hpp"
#include "platform/mac/apps/workspace.hpp"

namespace tw {
namespace {

// What runs once the event loop runs: the launcher's one job.
class Delegate {
 public:
  void applicationDidFinishLaunching() {
    const std::filesystem::path agent = LoginLauncher::backgroundAgent(AppBundle::main().url);
    // The workspace answers on this thread once it has opened the agent, or
    // found it running: that answer is the completion of the open.
    completion(platform::Workspace::openApplication(agent.string(), {}, /*activates=*/false, /*hides=*/false));
  }

 private:
  static void completion(const Expected<std::optional<pid_t>>& opened) {
    if (!opened) {
      const std::string line = opened.error() + "\n";
      // One write of the whole line; the process ends whatever it managed.
      (void)::write(STDERR_FILENO, line.data(), line.size());
      ::_exit(1);
    }
    QCoreApplication::quit();
  }
};

}  // namespace

std::filesystem::path LoginLauncher::backgroundAgent(const std::filesystem::path& launcherBundle) {
  std::filesystem::path main = launcherBundle;
  for (int i = 0; i < 4; ++i) main = main.parent_path();
  return main / backgroundAgentPath;
}

int LoginLauncher::main(int argc, char** argv) {
  // A core application has no Dock icon, menu bar or window: the launcher
  // never comes forward.
  QCoreApplication application(argc, argv);
  Delegate delegate;
  QTimer::singleShot(0, &application, [&delegate] { delegate.applicationDidFinishLaunching(); });
  return application.exec();
}

}  // namespace tw
