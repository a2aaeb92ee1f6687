#include "lab/routing_fixture.hpp"

#include <unistd.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/quick_application.hpp"
#include "base/json_coding.hpp"
#include "lab/routing_lab.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {

namespace {

constexpr const char* kIdentifier = "QuorvaneRoutingFixture";
constexpr const char* kPassed = "왕복 시험 통과";
constexpr const char* kCheckResult = "시험 결과 확인 필요";
constexpr const char* kTrialRunning = "시험 중…";

platform::Clock::Nanoseconds spanOf(double seconds) {
  return std::chrono::duration_cast<platform::Clock::Nanoseconds>(std::chrono::duration<double>(seconds));
}

bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

RoutingFixture::RoutingFixture(std::string statePath, const platform::Clock& clock)
    : stateURL_(std::move(statePath)), clock_(clock), created_(clock.uptime()) {}

RoutingFixture::~RoutingFixture() {
  if (timer_) timer_->stop();
  (void)windowServer_.withdraw();
}

Expected<void> RoutingFixture::show() {
  loader_ = std::make_unique<QmlViewLoader>();
  auto view = loader_->makeFrom(QStringLiteral("TarnwickLab"), QStringLiteral("RoutingFixture"));
  if (!view) return Unexpected{view.error()};
  view_ = std::move(*view);

  // The content centred on the main screen's available area.
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
  const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, contentWidth, contentHeight);
  window_ = std::make_unique<QQuickWindow>();
  window_->setTitle(QString::fromUtf8(RoutingLab::fixtureTitle));
  window_->setObjectName(QString::fromLatin1(kIdentifier));
  window_->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  window_->setGeometry(visible.x() + (visible.width() - contentWidth) / 2,
                       visible.y() + (visible.height() - contentHeight) / 2, contentWidth, contentHeight);
  view_->setParentItem(window_->contentItem());
  trialButton_ = view_->findChild<QQuickItem*>(QStringLiteral("trialButton"));
  trialStatus_ = view_->findChild<QQuickItem*>(QStringLiteral("trialStatus"));
  connect(view_.get(), SIGNAL(trialRequested()), this, SLOT(requestTrial()));

  // Shown without being activated: the application in front stays in front.
  window_->setVisible(true);
  connect(window_.get(), &QWindow::xChanged, this, [this] { windowDidMove(); });
  connect(window_.get(), &QWindow::yChanged, this, [this] { windowDidMove(); });
  connect(window_.get(), &QWindow::widthChanged, this, [this] { windowDidResize(); });
  connect(window_.get(), &QWindow::heightChanged, this, [this] { windowDidResize(); });
  // A window closed by its close button is hidden, and that ends the fixture.
  connect(window_.get(), &QWindow::visibleChanged, this, [this](bool visible) {
    if (!visible) windowWillClose();
  });
  (void)windowServer_.publish(served());
  (void)windowServer_.observeMoves([this] { followWindowServer(); });
  record("ready");

  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(std::chrono::milliseconds(static_cast<int>(pollSeconds * 1000)));
  connect(timer_.get(), &QTimer::timeout, this, [this] { poll(); });
  timer_->start();
  return {};
}

platform::ServedWindow RoutingFixture::served() const {
  const QRect content = window_->geometry();
  const double titleBar = platform::WindowServer::titleBarHeight;
  return {static_cast<int64_t>(window_->winId()),
          RoutingLab::fixtureTitle,
          kIdentifier,
          static_cast<double>(content.x()),
          content.y() - titleBar,
          static_cast<double>(content.width()),
          content.height() + titleBar};
}

void RoutingFixture::record(const std::string& state) {
  if (!window_) return;
  const platform::ServedWindow window = served();
  // Top-left origin already, as Accessibility reports frames: the window
  // server here keeps no bottom-left origin to convert from.
  // Keys in sorted order, as the harness and the probe read them.
  const json::Json frame = {{"height", window.height}, {"width", window.width}, {"x", window.x}, {"y", window.y}};
  const json::Json object = {{"frame", frame},
                             {"pid", static_cast<int32_t>(::getpid())},
                             {"state", state},
                             {"title", window.title},
                             {"windowNumber", window.number}};
  (void)platform::writeFileAtomically(stateURL_, object.dump(), 0644);
}

void RoutingFixture::poll() {
  if (closed_) return;
  if (auto text = platform::readFileContents(stateURL_ + ".result.json")) {
    const json::Json result = json::Json::parse(*text, nullptr, false);
    if (result.is_object() && trialStatus_) {
      const bool passed = result.contains("ok") && result["ok"].is_boolean() && result["ok"].get<bool>();
      trialStatus_->setProperty("text", QString::fromUtf8(passed ? kPassed : kCheckResult));
    }
  }
  if (clock_.uptime() - created_ > spanOf(lifetimeSeconds) || exists(stateURL_ + ".stop")) close();
}

void RoutingFixture::requestTrial() {
  (void)platform::writeFileAtomically(stateURL_ + ".run", "", 0644);
  if (trialButton_) trialButton_->setProperty("enabled", false);
  if (trialStatus_) trialStatus_->setProperty("text", QString::fromUtf8(kTrialRunning));
}

void RoutingFixture::followWindowServer() {
  if (!window_ || closed_) return;
  const auto position = windowServer_.position(static_cast<int64_t>(window_->winId()));
  if (!position) return;
  const QPoint content(static_cast<int>(position->first),
                       static_cast<int>(position->second + platform::WindowServer::titleBarHeight));
  if (content == window_->position()) return;
  followed_.push_back(content);
  window_->setPosition(content);
}

void RoutingFixture::windowDidMove() {
  if (closed_) return;
  const auto followed = std::find(followed_.begin(), followed_.end(), window_->position());
  if (followed == followed_.end()) {
    (void)windowServer_.publish(served());
  } else {
    // Kept, as one move may come as a change of x and one of y.
    followed_.erase(followed_.begin(), followed);
  }
  record("moved");
}

void RoutingFixture::windowDidResize() {
  if (closed_) return;
  (void)windowServer_.publish(served());
  record("resized");
}

void RoutingFixture::windowWillClose() {
  if (closed_) return;
  record("closed");
  closed_ = true;
  if (timer_) timer_->stop();
  (void)windowServer_.withdraw();
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void RoutingFixture::close() {
  windowWillClose();
  if (window_) window_->hide();
}

int RoutingFixture::run(int argc, char** argv, const std::string& statePath) {
  OffscreenRendering::useSoftwareSceneGraph();
  QuickApplication gui(argc, argv);
  platform::Application application;
  application.setActivationPolicy(platform::ActivationPolicy::accessory);
  RoutingFixture fixture(statePath, platform::Clock::system());
  if (auto shown = fixture.show(); !shown) {
    std::fprintf(stderr, "%s\n", shown.error().c_str());
    return 1;
  }
  return gui.exec();
}

}  // namespace tw
