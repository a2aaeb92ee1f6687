#include "app/displays/views/display_connection_menu_rows.hpp"

#include "bundle/app_text.hpp"

namespace tw {

namespace {

const char* kindName(DisplayConnectionMenuRows::Kind kind) {
  switch (kind) {
    case DisplayConnectionMenuRows::Kind::header: return "header";
    case DisplayConnectionMenuRows::Kind::item: return "item";
    case DisplayConnectionMenuRows::Kind::separator: return "separator";
    case DisplayConnectionMenuRows::Kind::placeholder: return "placeholder";
  }
  return "item";
}

const char* markName(DisplayConnectionMenuRows::Mark mark) {
  switch (mark) {
    case DisplayConnectionMenuRows::Mark::off: return "off";
    case DisplayConnectionMenuRows::Mark::on: return "on";
    case DisplayConnectionMenuRows::Mark::mixed: return "mixed";
  }
  return "off";
}

}  // namespace

std::vector<DisplayConnectionMenuRows::Row> DisplayConnectionMenuRows::rows(
    const std::vector<DisplayConnectionEntry>& entries, const TextTables& tables) {
  std::vector<Row> rows;
  std::string section;
  for (size_t index = 0; index < entries.size(); ++index) {
    const DisplayConnectionEntry& entry = entries[index];
    if (entry.section != section) {
      if (!section.empty()) rows.push_back({Kind::separator});
      rows.push_back({Kind::header, entry.section});
      section = entry.section;
    }
    Row item{Kind::item, entry.title};
    item.mark = !entry.checked ? Mark::mixed : (*entry.checked ? Mark::on : Mark::off);
    item.enabled = entry.enabled;
    if (!entry.checked) item.toolTip = AppText::string("Connection status unknown", tables);
    item.tag = static_cast<int>(index);
    rows.push_back(std::move(item));
  }
  if (entries.empty()) rows.push_back({Kind::placeholder, AppText::string("No devices available", tables)});
  return rows;
}

DisplayConnectionMenuRows::DisplayConnectionMenuRows(std::vector<Row> rows, QObject* parent)
    : QAbstractListModel(parent), rows_(std::move(rows)) {}

int DisplayConnectionMenuRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant DisplayConnectionMenuRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case kindRole: return QString::fromLatin1(kindName(row.kind));
    case titleRole: return QString::fromStdString(row.title);
    case markRole: return QString::fromLatin1(markName(row.mark));
    case selectableRole: return row.enabled;
    case tipRole: return QString::fromStdString(row.toolTip);
    case tagRole: return row.tag;
    default: return {};
  }
}

QHash<int, QByteArray> DisplayConnectionMenuRows::roleNames() const {
  return {{kindRole, "kind"},          {titleRole, "title"}, {markRole, "mark"},
          {selectableRole, "selectable"}, {tipRole, "tip"},     {tagRole, "tag"}};
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_display_connection_menu_rows.cpp"
