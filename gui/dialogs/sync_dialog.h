// TFSync: a synchronisation under way (its step, the bytes moved, Cancel),
// then what it did on each side, the conflicts it settled, or why it
// failed.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include "tools/sync.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kestro {

class TLoginDialog;

class TSyncDialog : public QDialog, public TSyncPorts {
  Q_OBJECT
 public:
  explicit TSyncDialog(QWidget* parent);
  // Shows the progress page for a run with `remote`.
  void Begin(const QString& remote);
  bool Progress(const std::string& what, int64_t done, int64_t total) override;
  bool AskLogin(const std::string& host, std::string& user, std::string& password) override;
  // The end of the run: its summary, or its failure (empty: cancelled).
  void ShowSummary(const TSyncSummary& summary);
  void ShowFailure(const QString& text, bool cancelled);
  bool Running() const { return running_; }

 protected:
  void reject() override;

 private:
  void Finish(const QString& title);

  QLabel* LblStep;
  QLabel* LblRemote;
  QProgressBar* PBar;
  // The counts: a row per side and kind, a column per change.
  QWidget* counts_;
  QLabel* cells_[4][3];
  QLabel* LblMessage;
  QLabel* LblConflicts;
  QPlainTextEdit* MemoConflicts;
  QPushButton* BtnCancel;
  QPushButton* BtnClose;
  TLoginDialog* login_;
  QElapsedTimer painted_;
  bool running_ = false, cancelled_ = false;
};

}  // namespace kestro
