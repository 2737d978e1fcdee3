// The "Search Files Engine" window (TJvSearchFileMainForm): the controls
// over the core's search logic. The search runs on the window's thread,
// which handles input from within it, so Stop and closing act at once.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "tools/file_search.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSettings;
class QStatusBar;
class QToolButton;

namespace kestro {

class TFMain;

class TSearchFilesWindow : public QWidget, public TSearchFileView {
  Q_OBJECT
 public:
  // The placement is kept in `settings`.
  TSearchFilesWindow(QWidget* parent, TFMain& main, QSettings& settings);
  ~TSearchFilesWindow() override;

  // ActSearchFiles: shows the window (not modal) where it was.
  void ShowWindow();
  TJvSearchFileMainForm& Form() { return *form_; }

  // ---- TSearchFileView ----
  void SetStatus(const std::string& text) override;
  void SetSearching(bool searching) override;
  void SetTextOptionsEnabled(bool enabled) override;
  void SetHistory(const std::vector<std::string>& entries) override;
  void ClearLines() override;
  void AppendLine(const std::string& line) override;
  void ProcessMessages() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLineEdit* JvDirectoryBox1;
  QToolButton* browse;
  QLineEdit* edFileMask;
  QCheckBox* chkRecursive;
  QRadioButton* rbInclude;
  QRadioButton* rbExclude;
  QComboBox* cbContainText;
  QCheckBox* chkClearList;
  QCheckBox* chkNoDupes;
  QPushButton* btnSearch;
  QPushButton* btnCancel;
  QPushButton* BtnAddFiles;
  QPushButton* BitBtn1;
  QPlainTextEdit* reFoundFiles;
  QStatusBar* StatusBar1;
  QLabel* status;

  // The fields into the core's state (and the list, when the user edited it).
  void TakeFields();
  void OptionsChange();
  void FlushLines();

  TFMain& main_;
  QSettings& settings_;
  std::unique_ptr<TJvSearchFileMainForm> form_;
  std::vector<std::string> pending_;  // found lines not shown yet
  std::string statusText_;
  bool searching_ = false;
  bool appending_ = false;   // the list changes by the search, not the user
  bool listEdited_ = false;  // the user typed in the list
};

}  // namespace kestro
