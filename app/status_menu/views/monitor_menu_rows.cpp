#include "app/status_menu/views/monitor_menu_rows.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "monitors/monitor_controls.hpp"

namespace tw {

MonitorMenuRows::MonitorMenuRows(MonitorControls& controls, QObject* parent) : QAbstractListModel(parent) {
  rows_ = controls.monitors.get();
  QPointer<MonitorControls> source(&controls);
  connect(&controls, &MonitorControls::monitorsChanged, this, [this, source] {
    if (source) update(source->monitors.get());
  });
}

int MonitorMenuRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant MonitorMenuRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const MonitorControlState& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case idRole: return QString::fromStdString(row.id);
    case titleRole: return QString::fromStdString(row.displayTitle());
    case brightnessRole: return row.brightness;
    case methodRole: return QString::fromUtf8(rawValue(row.method).data(), static_cast<qsizetype>(rawValue(row.method).size()));
    default: return {};
  }
}

QHash<int, QByteArray> MonitorMenuRows::roleNames() const {
  return {{idRole, "id"}, {titleRole, "title"}, {brightnessRole, "brightness"}, {methodRole, "method"}};
}

void MonitorMenuRows::update(const std::vector<MonitorControlState>& rows) {
  const int before = count();
  std::set<std::string> kept;
  for (const auto& row : rows) kept.insert(row.id);
  // Rows whose id went away, from the back.
  for (int index = count() - 1; index >= 0; --index) {
    if (kept.count(rows_[static_cast<size_t>(index)].id) != 0) continue;
    beginRemoveRows({}, index, index);
    rows_.erase(rows_.begin() + index);
    endRemoveRows();
  }
  // Every id left is among the new rows: walk them in order, changing a row
  // in place, moving it up, or inserting a new one.
  for (size_t target = 0; target < rows.size(); ++target) {
    const auto& wanted = rows[target];
    const auto position = std::find_if(rows_.begin() + static_cast<ptrdiff_t>(target), rows_.end(),
                                       [&](const MonitorControlState& row) { return row.id == wanted.id; });
    const int at = static_cast<int>(target);
    if (position == rows_.end()) {
      beginInsertRows({}, at, at);
      rows_.insert(rows_.begin() + at, wanted);
      endInsertRows();
      continue;
    }
    const auto from = static_cast<int>(position - rows_.begin());
    if (from != at) {
      beginMoveRows({}, from, from, {}, at);
      auto moved = std::move(rows_[static_cast<size_t>(from)]);
      rows_.erase(rows_.begin() + from);
      rows_.insert(rows_.begin() + at, std::move(moved));
      endMoveRows();
    }
    if (rows_[target] != wanted) {
      rows_[target] = wanted;
      Q_EMIT dataChanged(index(at), index(at));
    }
  }
  if (count() != before) Q_EMIT countChanged();
}

}  // namespace tw


// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_monitor_menu_rows.cpp"
