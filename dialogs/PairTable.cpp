/*
 * Lets the user edit search and replacement pairs in a two-column table that ends in an empty row
 * for the next pair. SetPairs() fills it; Pairs(), PairRows() and RowWithoutSearch() first commit
 * an open editor, then read the cells. Changes to items and the Delete key lead to
 * KeepOneEmptyRow(), which restores the last row.
 */
#include "dialogs/PairTable.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <string>

namespace mirevo {

namespace {

QString FromBytes(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QTableWidgetItem* Cell(const std::string& bytes) {
  auto* item = new QTableWidgetItem(FromBytes(bytes));
  // Keeps the original bytes beside the text, because decoding through the locale can lose some of
  // them.
  item->setData(Qt::UserRole, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return item;
}

std::string CellBytes(const QTableWidgetItem* item) {
  if (item == nullptr) return {};
  const QByteArray given = item->data(Qt::UserRole).toByteArray();
  // The stored bytes count only while the text still shows them; after an edit they are stale and
  // the text is encoded instead. In a UTF-8 locale an untouched byte 0xFF comes back as 0xFF, not
  // as the replacement character displayed for it.
  if (!given.isNull() && FromBytes(given.toStdString()) == item->text()) return given.toStdString();
  const QByteArray typed = item->text().toLocal8Bit();
  return {typed.constData(), static_cast<std::size_t>(typed.size())};
}

bool Empty(const QTableWidgetItem* item) { return item == nullptr || item->text().isEmpty(); }

}  // namespace

PairTable::PairTable(QWidget* parent) : QTableWidget(0, 2, parent) {
  setHorizontalHeaderLabels({QStringLiteral("Search"), QStringLiteral("Replace with")});
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Not on reaching a cell: Tab into the table would land in an editor, where Tab moves between
  // cells and never leaves.
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  setTabKeyNavigation(false);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QTableWidget::itemChanged, this, [this] {
    // setItem() raises this signal too. Without the flag, SetPairs() would get an empty row after
    // its first cell, and the next pair would land below it.
    if (!m_filling) KeepOneEmptyRow();
  });
  KeepOneEmptyRow();
}

void PairTable::SetPairs(const PairList& pairs) {
  m_filling = true;
  setRowCount(0);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const int row = rowCount();
    insertRow(row);
    setItem(row, 0, Cell(pairs.searchStrings[i]));
    setItem(row, 1, Cell(pairs.replaceStrings[i]));
  }
  m_filling = false;
  KeepOneEmptyRow();
}

PairList PairTable::Pairs() {
  CommitEditor();
  PairList pairs;
  for (int row = 0; row < rowCount(); ++row) {
    std::string search = CellBytes(item(row, 0));
    // An empty row is no pair; one with only a replacement is refused before (RowWithoutSearch).
    if (search.empty()) continue;
    pairs.Add(std::move(search), CellBytes(item(row, 1)));
  }
  return pairs;
}

// Applies the same test as Pairs() in the same order, so a pair can be traced to its row: searches
// "a", "" and "b" give rows 0 and 2.
std::vector<int> PairTable::PairRows() {
  CommitEditor();
  std::vector<int> rows;
  for (int row = 0; row < rowCount(); ++row) {
    if (!CellBytes(item(row, 0)).empty()) rows.push_back(row);
  }
  return rows;
}

int PairTable::RowWithoutSearch() {
  CommitEditor();
  for (int row = 0; row < rowCount(); ++row) {
    if (Empty(item(row, 0)) && !Empty(item(row, 1))) return row;
  }
  return -1;
}

void PairTable::CommitEditor() {
  // Text in an open editor is not in the item yet. Committing it can add or remove rows through
  // itemChanged, so callers count rows afterwards.
  if (QWidget* editor = indexWidget(currentIndex())) commitData(editor);
}

void PairTable::KeepOneEmptyRow() {
  const auto empty = [this](int row) { return Empty(item(row, 0)) && Empty(item(row, 1)); };
  const int rows = rowCount();
  if (rows == 0 || !empty(rows - 1)) {
    insertRow(rows);
    return;
  }
  // Rows emptied at the end give way to the one empty row, except the one being typed into.
  int last = rows - 1;
  // With "a" and three empty rows, and the cursor on "a", rows 3 and 2 go and row 1 stays. With
  // the cursor on row 1, only row 3 goes.
  while (last > 0 && empty(last - 1) && currentRow() != last - 1) {
    removeRow(last);
    --last;
  }
}

void PairTable::keyPressEvent(QKeyEvent* event) {
  // The view sees keys only outside a cell's editor, where Delete deletes a character.
  const int key = event->key();
  if ((key != Qt::Key_Insert && key != Qt::Key_Delete) || event->modifiers() != Qt::NoModifier ||
      state() == QAbstractItemView::EditingState) {
    QTableWidget::keyPressEvent(event);
    return;
  }
  const int row = currentRow();
  if (key == Qt::Key_Insert) {
    // Without a current cell the new row goes above the final empty one.
    const int at = row < 0 ? rowCount() - 1 : row;
    insertRow(at);
    setCurrentCell(at, 0);
    return;
  }
  if (row < 0) return;
  // Read before removeRow(), which can move the current cell.
  const int column = std::max(0, currentColumn());
  removeRow(row);
  // Must run before the cursor is placed, so that a row exists even when the only one was deleted.
  KeepOneEmptyRow();
  setCurrentCell(std::min(row, rowCount() - 1), column);
}

}  // namespace mirevo
