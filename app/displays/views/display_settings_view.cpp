#include "app/displays/views/display_settings_view.hpp"

#include <QQuickItem>

#include "app/displays/views/display_settings_view_state.hpp"
#include "app/displays/views/display_text_size_slider.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"

namespace tw {

double DisplaySettingsView::formHeight() const {
  return (windowWidthResizing ? 296.0 : 200.0) + (rotationControl ? 40.0 : 0.0);
}

Expected<std::unique_ptr<QQuickItem>> DisplaySettingsView::make(QmlViewLoader& loader, bool dark) const {
  auto state = std::make_unique<DisplaySettingsViewState>(*this);
  auto made = loader.make("DisplaySettingsView", {{"view", QVariant::fromValue(state.get())},
                                                  {"editorPalette", QVariant::fromValue(&loader.palette(dark))}});
  if (!made) return made;
  QQuickItem* item = made->get();
  DisplaySettingsViewState* kept = state.release();
  kept->setParent(item);

  DisplayTextSizeSlider slider;
  slider.value = presentation.sliderValue;
  slider.maximum = presentation.sliderMaximum;
  slider.fontPointSize = presentation.sampleFontSize;
  slider.accessibilityValue = presentation.sizeLabel;
  auto sliderItem = slider.make(loader, dark);
  if (!sliderItem) return Unexpected{sliderItem.error()};
  // The state owns the slider, so that the slider leaves its window before
  // it goes (see ~DisplaySettingsViewState).
  QQuickItem* placed = sliderItem->release();
  placed->setParent(kept);
  if (auto* slot = item->findChild<QQuickItem*>("sliderSlot")) {
    placed->setParentItem(slot);
    placed->setWidth(slot->width());
    QObject::connect(slot, &QQuickItem::widthChanged, placed, [placed, slot] { placed->setWidth(slot->width()); });
  }
  kept->attachSlider(placed);
  if (rotationControl) {
    QMetaObject::invokeMethod(item, "placeRotationControl",
                              Q_ARG(QVariant, QVariant::fromValue<QObject*>(rotationControl)));
  }
  return made;
}

void DisplaySettingsView::update(QQuickItem& item) const {
  auto* state = item.findChild<DisplaySettingsViewState*>(QString(), Qt::FindDirectChildrenOnly);
  if (!state) return;
  const bool rotationChanged = state->view().rotationControl != rotationControl;
  state->update(*this);
  if (rotationChanged) {
    QMetaObject::invokeMethod(&item, "placeRotationControl",
                              Q_ARG(QVariant, QVariant::fromValue<QObject*>(rotationControl)));
  }
}

}  // namespace tw
