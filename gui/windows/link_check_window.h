// The "Check Links" window: which resources, how many connections and how
// long a request may take; a progress bar, Stop, a sortable grid of the
// results (a double click opens the address) and the moves to apply. The
// check runs on a thread of its own; the results come to the window's
// thread one by one, and Stop answers at once.
#pragma once

#include <QWidget>
#include <memory>
#include <thread>
#include <vector>

#include "tools/link_check.h"

class QComboBox;
class QLabel;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QSettings;
class QSpinBox;
class QStandardItemModel;
class QSortFilterProxyModel;
class QTableView;

namespace kestro {

class TFMain;

class TLinkCheckWindow : public QWidget {
  Q_OBJECT
 public:
  TLinkCheckWindow(QWidget* parent, TFMain& main, QSettings& settings);
  ~TLinkCheckWindow() override;

  void ShowWindow();
  // What a check starts from; the connections and the timeout are the
  // window's.
  void SetBaseOptions(const TLinkCheckOptions& options) { baseOptions_ = options; }
  // Starts a check of the chosen resources (the Check button).
  void Start();
  // Stops a running check (the Stop button).
  void Stop();
  bool Running() const { return worker_.joinable(); }
  const std::vector<TLinkResult>& Results() const { return results_; }
  // Puts the new addresses of the moved resources (the selected ones, or
  // all when none is selected) into the database.
  void ApplyMoves();

 signals:
  void Finished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Add(const TLinkResult& result);
  void Done();
  void OpenRow(const QModelIndex& index);
  void UpdateButtons();
  // "12 of 40 checked, 10 fine, 2 gone" (after "Stopped: " when stopped).
  QString Tally(bool stopped) const;

  TFMain& main_;
  QSettings& settings_;
  QComboBox* scope_;
  QSpinBox* connections_;
  QSpinBox* timeout_;
  QPushButton* check_;
  QPushButton* stop_;
  QPushButton* apply_;
  QPushButton* close_;
  QProgressBar* progress_;
  QLabel* status_;
  QStandardItemModel* model_;
  QSortFilterProxyModel* sorted_;
  QTableView* grid_;
  TLinkCheckOptions baseOptions_;
  std::unique_ptr<TLinkChecker> checker_;
  std::thread worker_;
  std::vector<TLinkTarget> targets_;
  std::vector<TLinkResult> results_;
  int marked_ = 0;
};

}  // namespace kestro
