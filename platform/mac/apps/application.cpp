#include "platform/mac/apps/application.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/mac/apps/presented_panel.hpp"
#include "platform/mac/apps/workspace.hpp"

namespace tw::platform {

namespace {

// The write end of the self-pipe of the one application that takes the
// termination signals; -1 while none does. A signal handler may touch
// nothing else.
std::atomic<int> applicationSignalPipe{-1};

void applicationSignalHandler(int signal) {
  const int saved = errno;
  const int fd = applicationSignalPipe.load();
  if (fd >= 0) {
    const auto number = static_cast<unsigned char>(signal);
    // A full pipe already holds requests enough; the byte may be dropped.
    (void)!::write(fd, &number, 1);
  }
  errno = saved;
}

std::string applicationSystemFailure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The object `Application::current` gives. Main thread only.
Application* currentApplication = nullptr;

}  // namespace

Application::Application(QObject* parent) : QObject(parent) { currentApplication = this; }

Application::~Application() {
  if (currentApplication == this) currentApplication = nullptr;
  releaseSignals();
}

Application* Application::current() { return currentApplication; }

int Application::addWindow(Window window) {
  window.id = nextWindowID_++;
  windows_.push_back(window);
  return window.id;
}

void Application::makeKeyAndOrderFront(int id) {
  const auto it = std::find_if(windows_.begin(), windows_.end(), [id](const Window& w) { return w.id == id; });
  if (it == windows_.end()) return;
  it->visible = true;
  std::rotate(windows_.begin(), it, std::next(it));
  Q_EMIT windowOrderedFront(id);
}

void Application::setWindowFrame(int id, Window::Frame frame, double scale) {
  const auto it = std::find_if(windows_.begin(), windows_.end(), [id](const Window& w) { return w.id == id; });
  if (it == windows_.end()) return;
  it->frame = frame;
  it->scale = scale;
}

void Application::activate(bool ignoringOtherApps) {
  (void)ignoringOtherApps;  // no other application here to take the focus from
  active_ = true;
}

void Application::endSheet(int id, int returnCode) {
  const auto it = std::find_if(windows_.begin(), windows_.end(), [id](const Window& w) { return w.id == id; });
  if (it == windows_.end() || !it->sheetParent) return;
  it->sheetParent.reset();
  endedSheets_.emplace_back(id, returnCode);
}

void Application::orderOut(int id) {
  for (auto& window : windows_) {
    if (window.id == id) window.visible = false;
  }
}

struct Application::PendingAlert {
  AlertPanel& panel;
  QEventLoop& loop;
  std::unique_ptr<PresentedPanel> presented;
  bool finished = false;
};

AlertResponse Application::runModalAlert(const Alert& alert, const CancellationToken& cancel) {
  AlertPanel panel(alert);
  if (alertResponder) {
    const AlertAnswer answer = alertResponder(alert);
    const auto answered = panel.answer(answer);
    AlertResponse response = panel.response();
    if (!answered) response.refusal = answered.error();
    return response;
  }
  std::fprintf(stderr, "%s\n", alert.message.c_str());
  if (!alert.informativeText.empty()) std::fprintf(stderr, "%s\n", alert.informativeText.c_str());
  std::fflush(stderr);
  if (!QCoreApplication::instance() || cancel.isCancelled() || terminated_) return panel.response();

  QEventLoop loop;
  PendingAlert pending{panel, loop};
  pendingAlerts_.push_back(&pending);
  const auto cancelled = cancel.onCancel([this, &pending] { finishAlert(pending); });
  presentFirstAlert();
  // The program's end quits this loop too.
  if (!pending.finished) loop.exec();
  cancel.removeOnCancel(cancelled);
  finishAlert(pending);
  return panel.response();
}

void Application::runModalAlert(const std::string& message, const std::string& informativeText) {
  Alert alert;
  alert.message = message;
  alert.informativeText = informativeText;
  (void)runModalAlert(alert);
}

void Application::presentFirstAlert() {
  if (pendingAlerts_.empty() || pendingAlerts_.front()->presented) return;
  PendingAlert& first = *pendingAlerts_.front();
  auto presented = PresentedPanel::present(first.panel, "alert", [this, &first] { finishAlert(first); });
  if (!presented) {
    // Nobody can answer it here: it counts as dismissed, as it always did
    // off the simulated Mac.
    finishAlert(first);
    return;
  }
  first.presented = std::move(*presented);
}

void Application::finishAlert(PendingAlert& pending) {
  if (pending.finished) return;
  pending.finished = true;
  pending.presented.reset();
  pendingAlerts_.erase(std::remove(pendingAlerts_.begin(), pendingAlerts_.end(), &pending), pendingAlerts_.end());
  pending.loop.quit();
  presentFirstAlert();
}

void Application::terminate(QObject* sender) {
  (void)sender;  // who asked does not change the question
  const auto reply = delegate_.shouldTerminate ? delegate_.shouldTerminate(*this) : TerminateReply::now;
  if (reply != TerminateReply::now) return;
  if (delegate_.willTerminate) delegate_.willTerminate();
  terminated_ = true;
  if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

int Application::run(const std::function<void()>& didFinishLaunching) {
  QTimer::singleShot(0, this, [didFinishLaunching] {
    if (didFinishLaunching) didFinishLaunching();
    // Launched once the delegate has finished its launch. Without the mark
    // a newer controller would wait for this one instead of asking it to
    // quit; running on without it is still right.
    (void)Workspace::markFinishedLaunching();
  });
  return terminated_ ? 0 : QCoreApplication::exec();
}

Expected<void, std::string> Application::terminateOnSignals() {
  if (signalNotifier_) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Unexpected{applicationSystemFailure("pipe")};
  UniqueFd read(fds[0]);
  UniqueFd write(fds[1]);
  int none = -1;
  if (!applicationSignalPipe.compare_exchange_strong(none, write.get())) {
    return Unexpected{std::string("another application takes the termination signals")};
  }
  struct sigaction action {};
  action.sa_handler = applicationSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, &previousTerm_) != 0) {
    applicationSignalPipe = -1;
    return Unexpected{applicationSystemFailure("sigaction")};
  }
  if (::sigaction(SIGINT, &action, &previousInt_) != 0) {
    const auto failure = applicationSystemFailure("sigaction");
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    applicationSignalPipe = -1;
    return Unexpected{failure};
  }
  signalRead_ = std::move(read);
  signalWrite_ = std::move(write);
  signalNotifier_ = std::make_unique<QSocketNotifier>(signalRead_.get(), QSocketNotifier::Read);
  QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, this, [this] { signalsArrived(); });
  return {};
}

void Application::signalsArrived() {
  // Every signal is one request; the delegate decides what a second one
  // during a shutdown means.
  unsigned char numbers[64];
  for (;;) {
    const ssize_t count = ::read(signalRead_.get(), numbers, sizeof(numbers));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t i = 0; i < count && !terminated_; ++i) terminate(nullptr);
  }
}

void Application::releaseSignals() {
  if (!signalNotifier_) return;
  // Once termination was granted the process is on its way out: a late
  // signal has nothing left to ask and must not end it by the default
  // action with another status, so the handler stays, writing nowhere.
  applicationSignalPipe = -1;
  if (!terminated_) {
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::sigaction(SIGINT, &previousInt_, nullptr);
  }
  signalNotifier_.reset();
  signalWrite_.reset();
  signalRead_.reset();
}

}  // namespace tw::platform

#include "moc_application.cpp"
