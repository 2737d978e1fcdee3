// The dialogs of the main window, created once and reused: TFEdCat,
// TFDelCat, TFEdRes, TFProgress, TFAbout and TFDebug. Each takes the core's
// plain form data and gives back the modal result.
#pragma once

#include <functional>

#include <QDialog>

#include "organizer/ports.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QTableView;
class QTabWidget;
class QTextEdit;
class QDialogButtonBox;
class QToolButton;

namespace kestro {

class TDatasetModel;

// The OK and Cancel buttons of a dialog, wired to accept and reject.
QDialogButtonBox* OkCancel(QDialog* d);

class TEdCatDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TEdCatDialog(QWidget* parent);
  bool Execute(TEdCatForm& form);
  void Load(const TEdCatForm& form);
  QLineEdit* LEdCat;
  QLineEdit* LEdCommCat;
  QCheckBox* ChBoxAddAsRoot;
  QCheckBox* ChBoxAddAsChild;
  QLabel* LblOther;
};

class TDelCatDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TDelCatDialog(QWidget* parent);
  bool Execute(const TDelCatForm& form);
  void Load(const TDelCatForm& form);
  QTextEdit* REd;
  QTableView* Grid;

 private:
  TDatasetModel* model_ = nullptr;
  TDataSource* source_ = nullptr;
};

class TEdResDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TEdResDialog(QWidget* parent);
  bool Execute(TEdResForm& form);
  void Load(const TEdResForm& form);
  QLineEdit* EdNmRes;
  QLineEdit* EdPathRes;
  QComboBox* Rating;
  QComboBox* Type;
  QPlainTextEdit* Comment;
  // OK: refuses an address too long for the database, with a message.
  void accept() override;

 private:
  void SelectDir();
  void SelectFile();
};

class TProgressDialog : public QDialog, public TProgressPort {
  Q_OBJECT
 public:
  explicit TProgressDialog(QWidget* parent);
  void Show() override;
  void Hide() override;
  void SetCategoryRange(int32_t max) override;
  void StepCategory() override;
  void SetResourceRange(int32_t max) override;
  void StepResource() override;
  QProgressBar* PBarCat;
  QProgressBar* PBarRes;
};

class TAboutDialog : public QDialog {
  Q_OBJECT
 public:
  TAboutDialog(QWidget* parent, const QString& text, const QString& address);
};

// TFNewDb: the file of New, Open, Save As and the merge.
class TNewDbDialog : public QDialog {
  Q_OBJECT
 public:
  TNewDbDialog(QWidget* parent, std::function<void(int)> help);
  bool Execute(TNewDbForm& form);
  void Load(const TNewDbForm& form);
  QLineEdit* LblEd;
  QToolButton* SBtnNew;
  QToolButton* SBtnOpen;
  QCheckBox* ChBoxMarked;

 private:
  void ChooseNew();
  void ChooseOpen();
  std::function<void(int)> help_;
  int helpContext_ = 5;
};

// TFPrefs: the three pages of switches, read live by the main window.
class TPrefsDialog : public QDialog {
  Q_OBJECT
 public:
  TPrefsDialog(QWidget* parent, TPreferences& prefs);
  // Shows the page last shown; the switches take effect at once.
  void Execute();
  QTabWidget* Pages;
  QCheckBox* ChBoxCopy;
  QCheckBox* ChBoxMove;
  QCheckBox* ChBoxCopyMoveMarked;
  QCheckBox* CheckBoxAutoSwitch;
  QLineEdit* EdLang;
  QCheckBox* ChBoxUseLang;

 private:
  TPreferences& prefs_;
};

// The password of a protected database file (a new one is typed twice).
class TPasswordDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TPasswordDialog(QWidget* parent);
  bool Execute(TPasswordForm& form);
  void Load(const TPasswordForm& form);
  QLineEdit* Password;
  QLineEdit* Again;

 private:
  QLabel* file_;
  QLabel* againLabel_;
  QLabel* differ_;
};

class TDebugWindow : public QDialog, public TDebugPort {
  Q_OBJECT
 public:
  explicit TDebugWindow(QWidget* parent);
  void AppendLine(const std::string& line) override;
  QTextEdit* REd;
};

}  // namespace kestro
