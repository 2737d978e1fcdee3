// The tools' windows and dialogs: TFF2B (favorites import), TFExport,
// TFConvert with TFRes2NetNav, and the progress of a bookmark import.
#pragma once

#include <functional>

#include <QDialog>
#include <QWidget>

#include "tools/tool_ports.h"

class QCheckBox;
class QLineEdit;
class QProgressDialog;
class QStatusBar;
class QToolButton;

namespace kestro {

// TFF2B: the confirmation of the favorites import.
class TF2BDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TF2BDialog(QWidget* parent);
};

// TFExport: the export file name and the marked-only switch.
class TExportDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TExportDialog(QWidget* parent);
  bool Execute(TExportForm& form);
  QLineEdit* LblEd;
  QToolButton* SBtnNew;
  QCheckBox* ChBoxMarked;

 private:
  void ChooseFile();
};

// TFRes2NetNav: the bookmark file of the Converting Utility.
class TRes2NetNavDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TRes2NetNavDialog(QWidget* parent);
  bool Execute(TRes2NetNavForm& form);
  QLineEdit* LblEd;
};

// TFConvert: the Converting Utility's window; `convert` runs SBtnRes2NetNav.
class TConvertWindow : public QWidget {
  Q_OBJECT
 public:
  TConvertWindow(QWidget* parent, std::function<void()> convert);
  QToolButton* SBtnRes2NetNav;
  QToolButton* SBtnClose;
  QStatusBar* StatusBar;
};

// The progress of a bookmark import, over the main window.
class TToolProgressDialog : public TToolProgress {
 public:
  explicit TToolProgressDialog(QWidget* parent) : parent_(parent) {}
  ~TToolProgressDialog() override;
  void Start(const std::string& caption, int64_t total) override;
  void Step(int64_t done) override;
  void Finish() override;
  QProgressDialog* Dialog() const { return dialog_; }

 private:
  QWidget* parent_;
  QProgressDialog* dialog_ = nullptr;
  double scale_ = 1;
};

}  // namespace kestro
