#include "app/displays/views/display_tile_model.hpp"

#include <QQuickItem>

#include "app/displays/views/screen_details.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {

DisplayTileModel::DisplayTileModel(const DisplayTile& tile, QmlViewLoader& loader, bool dark, QObject* parent)
    : QObject(parent), tile_(tile), loader_(loader), dark_(dark) {
  QuorvaneModel& model = tile.model;
  // What the tile reads of the model: the selection, the inspector, the
  // names its titles come from and the drag's reference frames.
  for (auto signal : {&QuorvaneModel::selectionChanged, &QuorvaneModel::showInspectorChanged,
                      &QuorvaneModel::aliasesChanged, &QuorvaneModel::screensChanged}) {
    connect(&model, signal, this, &DisplayTileModel::changed);
  }
}

DisplayTileModel::~DisplayTileModel() = default;

void DisplayTileModel::setTile(const DisplayTile& tile) {
  tile_.emplace(tile);
  Q_EMIT changed();
}

QString DisplayTileModel::shortTitle() const { return QString::fromStdString(tile_->shortTitle()); }
QString DisplayTileModel::macName() const { return QString::fromStdString(tile_->macName()); }
QString DisplayTileModel::accessibleLabel() const { return QString::fromStdString(tile_->accessibilityLabel()); }
QString DisplayTileModel::accessibleValue() const { return QString::fromStdString(tile_->accessibilityValue()); }
QString DisplayTileModel::tooltip() const { return QString::fromStdString(AppText::string(DisplayTile::tooltip)); }

void DisplayTileModel::setInspectorPresented(bool presented) { tile_->setInspectorPresented(presented); }

void DisplayTileModel::showDetails(QQuickItem* holder) {
  if (!holder || details_) return;
  auto made = ScreenDetails{tile_->model, tile_->screen}.make(loader_, dark_);
  if (!made) {
    qWarning("display details: %s", made.error().c_str());
    return;
  }
  details_ = std::move(*made);
  details_->setParentItem(holder);
  details_->setWidth(ScreenDetails::width);
}

void DisplayTileModel::hideDetails() { details_.reset(); }

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_display_tile_model.cpp"
