/*
 * Shows the preferences on four tabs and keeps the caller's TPreferences and TSyncSettings in step
 * with them. The constructor builds the tabs and connects the widgets to those two structs, so
 * switches, the language file and the current tab are written while the dialog is still open.
 * Execute first loads the widgets from the structs, then picks a tab and runs the dialog. The
 * shared copy's address has no such connection and is written by Execute itself.
 */
#include "gui/dialogs/preferences_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/file_chooser.h"

namespace kestro {

// Both structs are held by reference and written from the handlers below, so they must outlive the
// dialog.
TPrefsDialog::TPrefsDialog(QWidget* parent, TPreferences& prefs, TSyncSettings& sync)
    : QDialog(parent), prefs_(prefs), sync_(sync) {
  setObjectName("TFPrefs");
  setWindowTitle("Preferences");
  Pages = new QTabWidget(this);
  Pages->setObjectName("Pages");
  // Drag Mode
  auto* drag = new QWidget(this);
  auto* dragLayout = new QVBoxLayout(drag);
  dragLayout->addWidget(
      new QLabel("Go to the Target Category after Draging and  Droping for :", drag));
  ChBoxCopy = new QCheckBox("&Copy mode", drag);
  ChBoxCopy->setObjectName("ChBoxCopy");
  ChBoxMove = new QCheckBox("&Move mode", drag);
  ChBoxMove->setObjectName("ChBoxMove");
  ChBoxCopyMoveMarked = new QCheckBox("Copy or Move Mar&ked mode", drag);
  ChBoxCopyMoveMarked->setObjectName("ChBoxCopyMoveMarked");
  for (QCheckBox* c : {ChBoxCopy, ChBoxMove, ChBoxCopyMoveMarked}) dragLayout->addWidget(c);
  dragLayout->addWidget(
      new QLabel("Usually it is more convinient to stay at the current category ", drag));
  dragLayout->addStretch();
  Pages->addTab(drag, "Drag Mode");
  // Show Mode
  auto* show = new QWidget(this);
  auto* showLayout = new QVBoxLayout(show);
  CheckBoxAutoSwitch = new QCheckBox(
      "Auto switch to \"Show resources of category\" mode\nwhen click on Category Tree panel",
      show);
  CheckBoxAutoSwitch->setObjectName("CheckBoxAutoSwitch");
  showLayout->addWidget(CheckBoxAutoSwitch);
  showLayout->addStretch();
  Pages->addTab(show, "Show Mode");
  // Language
  auto* lang = new QWidget(this);
  auto* langLayout = new QGridLayout(lang);
  EdLang = new QLineEdit(lang);
  EdLang->setObjectName("EdLang");
  auto* pick = new QToolButton(lang);
  pick->setObjectName("SBtnSelectFile");
  pick->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  pick->setToolTip("Select file as Resource");
  ChBoxUseLang = new QCheckBox("&Use interface file", lang);
  ChBoxUseLang->setObjectName("ChBoxUseLang");
  langLayout->addWidget(new QLabel("Interface file", lang), 0, 0);
  langLayout->addWidget(EdLang, 0, 1);
  langLayout->addWidget(pick, 0, 2);
  langLayout->addWidget(ChBoxUseLang, 1, 1);
  // The empty last row takes the spare height, which keeps the rows above it together at the top.
  langLayout->setRowStretch(2, 1);
  Pages->addTab(lang, "Language");
  // Synchronize
  auto* syncPage = new QWidget(this);
  auto* syncLayout = new QGridLayout(syncPage);
  LEdRemote = new QLineEdit(syncPage);
  LEdRemote->setObjectName("LEdRemote");
  LEdRemote->setAccessibleName("Shared copy");
  LEdRemote->setPlaceholderText("https://cloud.example.com/remote.php/dav/files/me/Kestro/");
  LEdRemote->setMinimumWidth(LEdRemote->fontMetrics().averageCharWidth() * 56);
  auto* remoteLabel = new QLabel("Shared cop&y:", syncPage);
  // In a grid layout a label's mnemonic does nothing without a buddy; with it, Alt+Y moves to the
  // address.
  remoteLabel->setBuddy(LEdRemote);
  auto* pickFolder = new QToolButton(syncPage);
  pickFolder->setObjectName("SBtnSelectFolder");
  pickFolder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  pickFolder->setToolTip("Choose a folder that a file-sync tool keeps in step");
  pickFolder->setAccessibleName("Choose the shared folder");
  auto* remoteHint = new QLabel(
      "A WebDAV folder (Nextcloud, ownCloud, Apache, rclone) or a folder on this machine. The "
      "server's login comes from ~/.netrc or is asked for; it is never stored.",
      syncPage);
  remoteHint->setWordWrap(true);
  ChBoxSyncAtStart = new QCheckBox("Synchronize when the program &starts", syncPage);
  ChBoxSyncAtStart->setObjectName("ChBoxSyncAtStart");
  ChBoxSyncAtClose = new QCheckBox("Synchronize when the program &closes", syncPage);
  ChBoxSyncAtClose->setObjectName("ChBoxSyncAtClose");
  syncLayout->addWidget(remoteLabel, 0, 0);
  syncLayout->addWidget(LEdRemote, 0, 1);
  syncLayout->addWidget(pickFolder, 0, 2);
  // Starts in column 1 and spans two, so the hint lines up with the address and runs on under the
  // folder button.
  syncLayout->addWidget(remoteHint, 1, 1, 1, 2);
  syncLayout->addWidget(ChBoxSyncAtStart, 2, 1, 1, 2);
  syncLayout->addWidget(ChBoxSyncAtClose, 3, 1, 1, 2);
  syncLayout->setRowStretch(4, 1);
  // The fourth tab added has index 3, the value of kSyncPage. A tab inserted before it, or a new
  // order, needs that constant changed too, and it also shifts what a remembered prefs_.page
  // means.
  Pages->addTab(syncPage, "Synchronize");
  connect(pickFolder, &QToolButton::clicked, this, [this] {
    const QString folder =
        kestro::ChooseFile(this, TChoose::Folder, "Choose the shared folder", LEdRemote->text());
    // ChooseFile returns an empty string when the user cancels; the address already typed then
    // stays.
    if (!folder.isEmpty()) LEdRemote->setText(folder);
  });
  connect(ChBoxSyncAtStart, &QCheckBox::toggled, this, [this](bool on) { sync_.atStart = on; });
  connect(ChBoxSyncAtClose, &QCheckBox::toggled, this, [this](bool on) { sync_.atClose = on; });
  connect(pick, &QToolButton::clicked, this, [this] {
    const QString file =
        kestro::ChooseFile(this, TChoose::OpenFile, "Choose the language file", EdLang->text());
    if (!file.isEmpty()) EdLang->setText(file);
  });
  // Every change takes effect at once: the readers look at the switches.
  connect(ChBoxCopy, &QCheckBox::toggled, this, [this](bool on) { prefs_.copy = on; });
  connect(ChBoxMove, &QCheckBox::toggled, this, [this](bool on) { prefs_.move = on; });
  connect(ChBoxCopyMoveMarked, &QCheckBox::toggled, this,
          [this](bool on) { prefs_.copyMoveMarked = on; });
  connect(CheckBoxAutoSwitch, &QCheckBox::toggled, this,
          [this](bool on) { prefs_.autoSwitch = on; });
  connect(EdLang, &QLineEdit::textChanged, this,
          [this](const QString& t) { prefs_.language = t.toStdString(); });
  connect(ChBoxUseLang, &QCheckBox::toggled, this, [this](bool on) { prefs_.useLanguage = on; });
  // Connected after the tabs were added, because QTabWidget emits currentChanged for the first tab
  // it receives. Connected earlier, this would overwrite the remembered page with 0 before Execute
  // could read it.
  connect(Pages, &QTabWidget::currentChanged, this, [this](int page) { prefs_.page = page; });
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Pages, 1);
  layout->addWidget(box);
}

bool TPrefsDialog::Execute(int page) {
  // Setting a widget to a new value fires its handler, which writes the same value back to the
  // field it came from. Each handler touches one field, so loading the widgets one after another
  // does not disturb those still to come.
  ChBoxCopy->setChecked(prefs_.copy);
  ChBoxMove->setChecked(prefs_.move);
  ChBoxCopyMoveMarked->setChecked(prefs_.copyMoveMarked);
  CheckBoxAutoSwitch->setChecked(prefs_.autoSwitch);
  EdLang->setText(QString::fromStdString(prefs_.language));
  ChBoxUseLang->setChecked(prefs_.useLanguage);
  LEdRemote->setText(sync_.remote);
  ChBoxSyncAtStart->setChecked(sync_.atStart);
  ChBoxSyncAtClose->setChecked(sync_.atClose);
  // With page -1 and prefs_.page 2 the Language tab opens. With page 3 Synchronize opens, and if
  // that changes the tab, the currentChanged handler stores 3 as the page to return to.
  Pages->setCurrentIndex(page >= 0 ? page : prefs_.page);
  // Asked for the shared copy: the typing goes there.
  if (page == kSyncPage) LEdRemote->setFocus();
  // OK and Cancel both close; neither undoes a switch. The shared copy, a
  // typed address, is taken at OK only.
  if (exec() != QDialog::Accepted) return false;
  // Blanks around a pasted address are dropped, and a field of blanks alone gives an empty
  // address.
  sync_.remote = LEdRemote->text().trimmed();
  return true;
}

}  // namespace kestro
