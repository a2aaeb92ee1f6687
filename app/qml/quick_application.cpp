#include "app/qml/quick_application.hpp"

#include <QEvent>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tw {
namespace {

// Empties Qt Quick's image cache of every picture no item shows any more,
// and deletes the textures made from them.
void releaseUnshownPictures() {
  // Releasing a window's resources purges the whole cache, not only the
  // pictures of that window: a window of its own, never shown, serves.
  QQuickWindow window;
  const QSGRendererInterface* renderer = window.rendererInterface();
  window.releaseResources();
  // The software scene graph deletes the texture of a picture that went only
  // at the end of its next frame, which it draws without a screen. Other
  // scene graphs would set up a whole graphics device for that frame, at
  // exit, and go without it.
  if (renderer != nullptr && renderer->graphicsApi() == QSGRendererInterface::Software) (void)window.grabWindow();
}

}  // namespace

QuickApplication::QuickApplication(int& argc, char** argv) : QGuiApplication(argc, argv) {}

QuickApplication::~QuickApplication() {
  // Views and windows that asked to be deleted later go first: their
  // pictures are then unshown too.
  sendPostedEvents(nullptr, QEvent::DeferredDelete);
  releaseUnshownPictures();
}

}  // namespace tw
