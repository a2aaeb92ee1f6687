#include "app/displays/views/display_text_size_slider.hpp"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/displays/views/display_slider_animator.hpp"
#include "app/displays/views/display_text_size_slider_support.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "bundle/app_text.hpp"
#include "controller/canvas/display_size_animation.hpp"
#include "platform/mac/services/appearance.hpp"

namespace tw {

QString DisplayTextSizeSliderSupport::label() const { return QString::fromStdString(AppText::string("Text size")); }

double DisplayTextSizeSliderSupport::sizeDuration() const { return DisplaySizeAnimation::duration(); }

double DisplayTextSizeSliderSupport::sizeProgress(double time) const {
  return DisplaySizeAnimation{}.animate(1, time).value_or(1);
}

QVariant DisplayTextSizeSliderSupport::selectionRequest(double request, double current, double maximum) const {
  const auto stop = SliderMotion::selectionRequest(request, current, maximum);
  return stop ? QVariant(*stop) : QVariant();
}

Expected<std::unique_ptr<QQuickItem>> DisplayTextSizeSlider::make(QmlViewLoader& loader, bool dark) const {
  auto slider = std::make_shared<QPointer<QQuickItem>>();
  // Every presented position goes to the item's `presentation` signal.
  auto animator = std::make_unique<DisplaySliderAnimator>(
      value, maximum,
      [slider](double position) {
        if (*slider) QMetaObject::invokeMethod(slider->data(), "presentation", Q_ARG(double, position));
      },
      clock ? *clock : platform::Clock::system());
  auto support = std::make_unique<DisplayTextSizeSliderSupport>();
  const bool reduced = reducedMotion ? *reducedMotion : platform::Appearance::system().current().reduceMotion;
  auto made = loader.make("DisplayTextSizeSlider",
                          {{"value", value},
                           {"maximum", maximum},
                           {"fontPointSize", fontPointSize},
                           {"enabled", enabled},
                           {"accessibilityValue", QString::fromStdString(accessibilityValue)},
                           {"reducedMotion", reduced},
                           {"animator", QVariant::fromValue(animator.get())},
                           {"support", QVariant::fromValue(support.get())},
                           {"editorPalette", QVariant::fromValue(&loader.palette(dark))}});
  if (!made) return made;
  QQuickItem* item = made->get();
  *slider = item;
  animator.release()->setParent(item);
  support.release()->setParent(item);
  // Leaving the window is the slider's removal from the screen.
  QObject::connect(item, &QQuickItem::windowChanged, item, [item](QQuickWindow* window) {
    if (!window) QMetaObject::invokeMethod(item, "disappear");
  });
  return made;
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_display_text_size_slider_support.cpp"
