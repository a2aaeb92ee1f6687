#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <vector>

#include "monitors/monitor_control_state.hpp"

namespace tw {

class MonitorControls;

// The controls model's rows as a list for the view, keyed by `id`: a
// publication that keeps the ids and their order changes only the rows'
// data, and other ones insert, move and remove rows, so that a refresh never
// rebuilds the slider under the user's finger. Main thread only.
class MonitorMenuRows : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { idRole = Qt::UserRole + 1, titleRole, brightnessRole, methodRole };

  // Follows `controls` until either ends.
  explicit MonitorMenuRows(MonitorControls& controls, QObject* parent = nullptr);

  int count() const { return static_cast<int>(rows_.size()); }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Brings the list to `rows`, in place where the ids allow.
  void update(const std::vector<MonitorControlState>& rows);

 Q_SIGNALS:
  void countChanged();

 private:
  std::vector<MonitorControlState> rows_;
};

}  // namespace tw
