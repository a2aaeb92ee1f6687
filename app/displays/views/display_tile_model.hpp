#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "app/displays/views/display_tile.hpp"
#include "app/qml/tile_interaction.hpp"

class QQuickItem;

namespace tw {

// What the QML display tile reads of one tile, and its actions: the tile's
// fields as its creator last gave them, read together with the model's
// selection, inspector and names. Holds the details panel while the popover
// shows it. Main thread only; the central model and the loader must outlive
// it.
class DisplayTileModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(double width READ width NOTIFY changed)
  Q_PROPERTY(double height READ height NOTIFY changed)
  Q_PROPERTY(bool small READ small NOTIFY changed)
  Q_PROPERTY(QString shortTitle READ shortTitle NOTIFY changed)
  Q_PROPERTY(QString macName READ macName NOTIFY changed)
  Q_PROPERTY(bool primary READ primary NOTIFY changed)
  Q_PROPERTY(bool connected READ connected NOTIFY changed)
  Q_PROPERTY(bool selected READ selected NOTIFY changed)
  Q_PROPERTY(bool dragging READ dragging NOTIFY changed)
  Q_PROPERTY(bool presentationOnly READ presentationOnly NOTIFY changed)
  Q_PROPERTY(bool inspectorPresented READ inspectorPresented WRITE setInspectorPresented NOTIFY changed)
  Q_PROPERTY(QImage picture READ picture NOTIFY changed)
  Q_PROPERTY(tw::TileInteraction interaction READ interaction NOTIFY changed)
  Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
  Q_PROPERTY(QString accessibleValue READ accessibleValue NOTIFY changed)
  Q_PROPERTY(QString tooltip READ tooltip CONSTANT)

 public:
  DisplayTileModel(const DisplayTile& tile, QmlViewLoader& loader, bool dark, QObject* parent = nullptr);
  ~DisplayTileModel() override;

  const DisplayTile& tile() const { return *tile_; }
  // The tile's new fields from its creator.
  void setTile(const DisplayTile& tile);

  double width() const { return tile_->size.width; }
  double height() const { return tile_->size.height; }
  bool small() const { return tile_->small(); }
  QString shortTitle() const;
  QString macName() const;
  bool primary() const { return tile_->screen.primary; }
  bool connected() const { return tile_->screen.isConnected(); }
  bool selected() const { return tile_->selected(); }
  bool dragging() const { return tile_->dragging; }
  bool presentationOnly() const { return tile_->presentationOnly; }
  bool inspectorPresented() const { return tile_->inspectorPresented(); }
  void setInspectorPresented(bool presented);
  QImage picture() const { return tile_->picture(); }
  TileInteraction interaction() const { return tile_->interaction(); }
  QString accessibleLabel() const;
  QString accessibleValue() const;
  QString tooltip() const;

  Q_INVOKABLE void activate() { tile_->activate(); }
  Q_INVOKABLE void rename() { tile_->rename(); }
  // The popover's content: makes the details panel into `holder` as the
  // popover opens, and ends it once the popover has closed.
  Q_INVOKABLE void showDetails(QQuickItem* holder);
  Q_INVOKABLE void hideDetails();
  QQuickItem* details() const { return details_.get(); }

 Q_SIGNALS:
  void changed();

 private:
  std::optional<DisplayTile> tile_;
  QmlViewLoader& loader_;
  bool dark_;
  std::unique_ptr<QQuickItem> details_;
};

}  // namespace tw
