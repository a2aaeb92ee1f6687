#include "app/qml/quick_application.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickTextureFactory>
#include <QQuickWindow>
#include <QSGTexture>
#include <memory>

#include "app/qml/testing_gui_application.hpp"

namespace tw {
namespace {

// How many pictures of the image cache, and textures made from them, live.
struct LivePictures {
  int pictures = 0;
  int textures = 0;
};

class CountedPicture final : public QQuickTextureFactory {
 public:
  explicit CountedPicture(LivePictures& live) : live_(live), image_(8, 8, QImage::Format_ARGB32_Premultiplied) {
    image_.fill(Qt::red);
    ++live_.pictures;
  }
  ~CountedPicture() override { --live_.pictures; }

  QSGTexture* createTexture(QQuickWindow* window) const override {
    QSGTexture* texture = window->createTextureFromImage(image_);
    ++live_.textures;
    QObject::connect(texture, &QObject::destroyed, [&live = live_] { --live.textures; });
    return texture;
  }
  QSize textureSize() const override { return image_.size(); }
  int textureByteCount() const override { return int(image_.sizeInBytes()); }
  QImage image() const override { return image_; }

 private:
  LivePictures& live_;
  QImage image_;
};

class CountedPictures final : public QQuickImageProvider {
 public:
  explicit CountedPictures(LivePictures& live) : QQuickImageProvider(QQmlImageProviderBase::Texture), live_(live) {}

  QQuickTextureFactory* requestTexture(const QString&, QSize* size, const QSize&) override {
    auto* picture = new CountedPicture(live_);
    if (size) *size = picture->textureSize();
    return picture;
  }

 private:
  LivePictures& live_;
};

// What Qt Quick leaves of a picture once its view and window have gone,
// until the application object ends: a window's end lets go of the pictures
// its views no longer show, but not of their textures, and a view that
// outlives its window keeps its picture in the cache.
TEST(QuickApplicationTest, ThePicturesOfViewsThatWentEndWithTheApplicationObject) {
  struct Case {
    const char* name;
    bool viewOutlivesWindow;
    LivePictures leftByTheWindow;
  };
  for (const Case& c : {Case{"the view before its window", false, {.pictures = 0, .textures = 1}},
                        Case{"the view after its window", true, {.pictures = 1, .textures = 1}}}) {
    SCOPED_TRACE(c.name);
    LivePictures live;
    {
      std::unique_ptr<QGuiApplication> gui = testing::guiApplicationForTest();
      if (!gui) GTEST_SKIP() << "another application object runs";
      QQmlEngine engine;
      engine.addImageProvider("counted", new CountedPictures(live));
      QQmlComponent component(&engine);
      component.setData("import QtQuick\nImage { source: \"image://counted/dot\" }", QUrl());
      std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem*>(component.create()));
      ASSERT_NE(view, nullptr) << component.errorString().toStdString();
      {
        QQuickWindow window;
        window.resize(16, 16);
        view->setParentItem(window.contentItem());
        (void)window.grabWindow();
        ASSERT_EQ(live.textures, 1) << "the window drew the picture";
        if (!c.viewOutlivesWindow) view.reset();
      }
      view.reset();
      EXPECT_EQ(live.pictures, c.leftByTheWindow.pictures);
      EXPECT_EQ(live.textures, c.leftByTheWindow.textures);
    }
    EXPECT_EQ(live.pictures, 0) << "the cache let go of the picture before the application object ended";
    EXPECT_EQ(live.textures, 0) << "and its texture went too";
  }
}

}  // namespace
}  // namespace tw
