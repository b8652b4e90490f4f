// The parameter dialog's table of pairs: search and replacement strings, typed in. It keeps one
// empty row at its end, so typing there adds a pair; outside a cell's editor Insert adds an empty
// row above the current one and Delete removes the current row. Tab leaves the table, except in
// a cell being typed into, where it goes on to the next cell.
#pragma once

#include <QTableWidget>
#include <vector>

#include "core/base/PairList.h"

namespace mirevo {

class PairTable : public QTableWidget {
  Q_OBJECT

 public:
  explicit PairTable(QWidget* parent = nullptr);

  // Shows `pairs`, one a row, through the locale's codec; a cell left as it was shown gives back
  // the bytes it was given, so a string not valid in the codec survives.
  void SetPairs(const PairList& pairs);
  // The rows that have a search string, in order, each string exactly as typed; what an open
  // editor holds counts.
  PairList Pairs();
  // The row of each pair Pairs() gives, in the same order.
  std::vector<int> PairRows();
  // The first row with a replacement and no search string, or -1; what an open editor holds
  // counts.
  int RowWithoutSearch();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Takes what a cell's open editor holds into the cell.
  void CommitEditor();
  void KeepOneEmptyRow();

  bool m_filling = false;
};

}  // namespace mirevo
