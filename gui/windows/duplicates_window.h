// The "Find Duplicates" window: the resources that name one place, group
// by group with their categories (a double click opens the address), and
// the folds: the selected group or all of them, each into one resource
// filed in every category of its copies. Folding all shows its progress
// and stops between groups at Stop.
#pragma once

#include <QWidget>
#include <vector>

#include "tools/duplicates.h"

class QLabel;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QSettings;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTreeView;

namespace kestro {

class TFMain;

class TDuplicatesWindow : public QWidget {
  Q_OBJECT
 public:
  TDuplicatesWindow(QWidget* parent, TFMain& main, QSettings& settings);

  // Shows the window and finds the groups afresh.
  void ShowWindow();
  void Find();
  // Folds the group of the current row.
  void FoldCurrent();
  void FoldAll();
  void Stop() { stopping_ = true; }
  const std::vector<TDuplicateGroup>& Groups() const { return groups_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Fill();
  // The group a row of the tree belongs to (-1 for none).
  int GroupOf(const QModelIndex& index) const;
  void OpenRow(const QModelIndex& index);
  void UpdateButtons();
  // The categories as paths of names, "; " between them.
  QString Categories(const std::vector<int32_t>& ids) const;

  TFMain& main_;
  QSettings& settings_;
  QPushButton* find_;
  QPushButton* foldOne_;
  QPushButton* foldAll_;
  QPushButton* stop_;
  QPushButton* close_;
  QProgressBar* progress_;
  QLabel* status_;
  QStandardItemModel* model_;
  QSortFilterProxyModel* sorted_;
  QTreeView* tree_;
  std::vector<TDuplicateGroup> groups_;
  bool folding_ = false, stopping_ = false;
};

}  // namespace kestro
