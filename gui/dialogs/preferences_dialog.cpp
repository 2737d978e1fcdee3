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

TPrefsDialog::TPrefsDialog(QWidget* parent, TPreferences& prefs) : QDialog(parent), prefs_(prefs) {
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
  langLayout->setRowStretch(2, 1);
  Pages->addTab(lang, "Language");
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
  connect(Pages, &QTabWidget::currentChanged, this, [this](int page) { prefs_.page = page; });
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Pages, 1);
  layout->addWidget(box);
}

void TPrefsDialog::Execute() {
  ChBoxCopy->setChecked(prefs_.copy);
  ChBoxMove->setChecked(prefs_.move);
  ChBoxCopyMoveMarked->setChecked(prefs_.copyMoveMarked);
  CheckBoxAutoSwitch->setChecked(prefs_.autoSwitch);
  EdLang->setText(QString::fromStdString(prefs_.language));
  ChBoxUseLang->setChecked(prefs_.useLanguage);
  Pages->setCurrentIndex(prefs_.page);
  exec();  // OK and Cancel both close; neither undoes a change
}

}  // namespace kestro
