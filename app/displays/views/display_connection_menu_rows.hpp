#pragma once

#include <QAbstractListModel>
#include <string>
#include <vector>

#include "bundle/text_tables.hpp"
#include "connection_menu/display_connection_entry.hpp"

namespace tw {

// The connection menu as the button shows it: section headers, the entries
// under them, separators between sections, or one placeholder when there is
// nothing to offer. A QML `Menu` shows the rows; a chosen item answers with
// its tag, the entry's place in the list the menu was made from. Main
// thread only.
class DisplayConnectionMenuRows : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count CONSTANT)

 public:
  enum class Kind { header, item, separator, placeholder };
  enum class Mark { off, on, mixed };

  struct Row {
    Kind kind = Kind::item;
    std::string title;
    Mark mark = Mark::off;
    bool enabled = false;
    std::string toolTip;
    int tag = -1;  // the entry's index; -1 for rows that are no entry

    friend bool operator==(const Row&, const Row&) = default;
  };

  enum Role { kindRole = Qt::UserRole + 1, titleRole, markRole, selectableRole, tipRole, tagRole };

  // The rows for `entries` in order. A header starts every run of entries
  // of one section, except a leading run without a section, and a separator
  // ends every run that had one; an entry whose check mark is absent is
  // shown mixed, with a tool tip that says so.
  static std::vector<Row> rows(const std::vector<DisplayConnectionEntry>& entries, const TextTables& tables);

  explicit DisplayConnectionMenuRows(std::vector<Row> rows, QObject* parent = nullptr);

  const std::vector<Row>& rows() const { return rows_; }
  int count() const { return static_cast<int>(rows_.size()); }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<Row> rows_;
};

}  // namespace tw
