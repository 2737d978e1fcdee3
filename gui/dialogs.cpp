#include "gui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/dataset/dataset_base.h"
#include "gui/dataset_model.h"
#include "gui/icons.h"
#include "organizer/schema.h"

namespace kestro {
namespace {

QDialogButtonBox* OkCancel(QDialog* d) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

}  // namespace

// ---- TFEdCat ---------------------------------------------------------------------------------

TEdCatDialog::TEdCatDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFEdCat");
  setWindowTitle("Edit category");
  LEdCat = new QLineEdit(this);
  LEdCat->setObjectName("LEdCat");
  LEdCat->setMaxLength(30);
  LEdCommCat = new QLineEdit(this);
  LEdCommCat->setObjectName("LEdCommCat");
  LEdCommCat->setMaxLength(100);
  ChBoxAddAsRoot = new QCheckBox("Add as root", this);
  ChBoxAddAsRoot->setObjectName("ChBoxAddAsRoot");
  ChBoxAddAsChild = new QCheckBox("Add as child", this);
  ChBoxAddAsChild->setObjectName("ChBoxAddAsChild");
  LblOther = new QLabel("Otherwise create category at the same level", this);
  LblOther->setObjectName("LblOther");
  // Ticking either box unticks the other.
  connect(ChBoxAddAsRoot, &QCheckBox::toggled, this,
          [this](bool on) { if (on) ChBoxAddAsChild->setChecked(false); });
  connect(ChBoxAddAsChild, &QCheckBox::toggled, this,
          [this](bool on) { if (on) ChBoxAddAsRoot->setChecked(false); });
  auto* form = new QFormLayout;
  form->addRow("Category name :", LEdCat);
  form->addRow("Category comment :", LEdCommCat);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(ChBoxAddAsRoot);
  layout->addWidget(ChBoxAddAsChild);
  layout->addWidget(LblOther);
  layout->addWidget(OkCancel(this));
  LEdCat->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
}

bool TEdCatDialog::Execute(TEdCatForm& form) {
  Load(form);
  const bool ok = exec() == QDialog::Accepted;
  // The boxes keep their ticks from use to use, whatever the result.
  form.asRoot = ChBoxAddAsRoot->isChecked();
  form.asChild = ChBoxAddAsChild->isChecked();
  if (ok) {
    form.name = LEdCat->text().toStdString();
    form.comment = LEdCommCat->text().toStdString();
  }
  return ok;
}

void TEdCatDialog::Load(const TEdCatForm& form) {
  setWindowTitle(QString::fromStdString(form.caption));
  ChBoxAddAsRoot->setText(QString::fromStdString(form.asRootCaption));
  ChBoxAddAsChild->setText(QString::fromStdString(form.asChildCaption));
  ChBoxAddAsChild->setVisible(form.asChildVisible);
  LblOther->setVisible(form.asChildVisible);
  LEdCat->setText(QString::fromStdString(form.name));
  LEdCommCat->setText(QString::fromStdString(form.comment));
  ChBoxAddAsRoot->setChecked(form.asRoot);
  ChBoxAddAsChild->setChecked(form.asChild);
  LEdCat->selectAll();
  LEdCat->setFocus();
  adjustSize();
}

// ---- TFDelCat --------------------------------------------------------------------------------

TDelCatDialog::TDelCatDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFDelCat");
  setWindowTitle("Delete category");
  REd = new QTextEdit(this);
  REd->setObjectName("REd");
  REd->setReadOnly(true);
  REd->setFixedHeight(REd->fontMetrics().lineSpacing() * 5 + 12);
  Grid = new QTableView(this);
  Grid->setObjectName("DBGSubCat");
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->verticalHeader()->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(REd);
  layout->addWidget(Grid, 1);
  layout->addWidget(OkCancel(this));
  resize(fontMetrics().averageCharWidth() * 60, fontMetrics().lineSpacing() * 22);
}

bool TDelCatDialog::Execute(const TDelCatForm& form) {
  Load(form);
  return exec() == QDialog::Accepted;
}

void TDelCatDialog::Load(const TDelCatForm& form) {
  QString text;
  for (const std::string& line : form.lines)
    text += QString::fromStdString(line).toHtmlEscaped() + "<br>";
  REd->setHtml(text);
  if (form.subcategories != source_) {
    delete model_;
    model_ = nullptr;
    source_ = form.subcategories;
    if (source_ != nullptr) {
      model_ = new TDatasetModel(*source_,
                                 {{"IdCat", "Id", {}, 30, TColumnSpec::Kind::Number},
                                  {"NmCat", "Subcategories", {}, 151, TColumnSpec::Kind::Text},
                                  {"CommCat", "Comment", {}, 120, TColumnSpec::Kind::Text}},
                                 this);
      Grid->setModel(model_);
      const double scale = fontMetrics().averageCharWidth() / 6.0;
      for (int i = 0; i < 3; ++i)
        Grid->setColumnWidth(i, int(model_->Columns()[size_t(i)].width * scale));
    }
  }
}

// ---- TFEdRes ---------------------------------------------------------------------------------

TEdResDialog::TEdResDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFEdRes");
  setWindowTitle("Resource");
  EdNmRes = new QLineEdit(this);
  EdNmRes->setObjectName("EdNmRes");
  EdPathRes = new QLineEdit(this);
  EdPathRes->setObjectName("EdPathRes");
  auto* dir = new QToolButton(this);
  dir->setObjectName("SBtnSelectDir");
  dir->setIcon(TypeIcon(2, palette()));
  dir->setToolTip("Select system folder as Resource");
  auto* file = new QToolButton(this);
  file->setObjectName("SBtnSelectFile");
  file->setIcon(TypeIcon(3, palette()));
  file->setToolTip("Select file as Resource");
  connect(dir, &QToolButton::clicked, this, &TEdResDialog::SelectDir);
  connect(file, &QToolButton::clicked, this, &TEdResDialog::SelectFile);
  Rating = new QComboBox(this);
  Rating->setObjectName("dxImageComboBoxRating");
  for (int i = 0; i <= 5; ++i)
    Rating->addItem(RatingIcon(i, palette()), QString::fromUtf8(RatingDialogName(i).data()));
  Type = new QComboBox(this);
  Type->setObjectName("dxImageComboBoxType");
  for (int i = 0; i < kDialogTypeCount; ++i)
    Type->addItem(TypeIcon(i, palette()), QString::fromUtf8(TypeDialogName(i).data()));
  Comment = new QPlainTextEdit(this);
  Comment->setObjectName("DBREdComment");
  auto* path = new QHBoxLayout;
  path->addWidget(EdPathRes, 1);
  path->addWidget(dir);
  path->addWidget(file);
  auto* form = new QFormLayout;
  form->addRow("Name :", EdNmRes);
  form->addRow("Path :", path);
  form->addRow("Rating :", Rating);
  form->addRow("Type :", Type);
  form->addRow("Comments :", Comment);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this));
  resize(fontMetrics().averageCharWidth() * 70, fontMetrics().lineSpacing() * 18);
}

void TEdResDialog::SelectDir() {
  const QString dir = QFileDialog::getExistingDirectory(this, "Choose Folder as resource",
                                                        EdPathRes->text());
  if (dir.isEmpty()) return;
  EdPathRes->setText(dir);
  Type->setCurrentIndex(2);
}

void TEdResDialog::SelectFile() {
  const QString file = QFileDialog::getOpenFileName(this, QString(), EdPathRes->text(), QString(),
                                                    nullptr, QFileDialog::ReadOnly);
  if (file.isEmpty()) return;
  EdPathRes->setText(file);
  Type->setCurrentIndex(3);
}

bool TEdResDialog::Execute(TEdResForm& form) {
  Load(form);
  if (exec() != QDialog::Accepted) return false;
  form.name = EdNmRes->text().toStdString();
  form.path = EdPathRes->text().toStdString();
  form.rating = Rating->currentIndex();
  form.type = Type->currentIndex();
  // The comment editor is bound to CommRes of the row in insert or edit state.
  TField* comment = form.comment != nullptr && form.comment->DataSet() != nullptr
                        ? form.comment->DataSet()->FindField("CommRes")
                        : nullptr;
  if (comment != nullptr) comment->SetAsString(Comment->toPlainText().toStdString());
  return true;
}

void TEdResDialog::Load(const TEdResForm& form) {
  setWindowTitle(QString::fromStdString(form.caption));
  EdNmRes->setText(QString::fromStdString(form.name));
  EdPathRes->setText(QString::fromStdString(form.path));
  Rating->setCurrentIndex(form.rating);
  Type->setCurrentIndex(form.type);  // -1 shows no entry
  TField* comment = form.comment != nullptr && form.comment->DataSet() != nullptr
                        ? form.comment->DataSet()->FindField("CommRes")
                        : nullptr;
  Comment->setPlainText(comment != nullptr ? QString::fromStdString(comment->AsString()) : QString());
  (form.editResMode == 1 ? EdPathRes : EdNmRes)->setFocus();
}

// ---- TFProgress ------------------------------------------------------------------------------

TProgressDialog::TProgressDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFProgress");
  setWindowTitle("Progress");
  PBarCat = new QProgressBar(this);
  PBarCat->setObjectName("PBarCat");
  PBarRes = new QProgressBar(this);
  PBarRes->setObjectName("PBarRes");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PBarCat);
  layout->addWidget(PBarRes);
  setMinimumWidth(fontMetrics().averageCharWidth() * 50);
}

void TProgressDialog::Show() {
  PBarCat->setValue(0);
  PBarRes->setValue(0);
  show();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TProgressDialog::Hide() { hide(); }

void TProgressDialog::SetCategoryRange(int32_t max) { PBarCat->setRange(0, std::max(max, 1)); }

void TProgressDialog::StepCategory() {
  PBarCat->setValue(PBarCat->value() + 1);
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TProgressDialog::SetResourceRange(int32_t max) {
  PBarRes->setRange(0, std::max(max, 1));
  PBarRes->setValue(0);
}

void TProgressDialog::StepResource() { PBarRes->setValue(PBarRes->value() + 1); }

// ---- TFAbout ---------------------------------------------------------------------------------

TAboutDialog::TAboutDialog(QWidget* parent, const QString& text, const QString& address)
    : QDialog(parent) {
  setObjectName("TFAbout");
  setWindowTitle("About Quorvel Kestro...");
  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(64, 64));
  auto* title = new QLabel(text, this);
  title->setObjectName("LblVersion");
  QFont f = title->font();
  f.setPointSizeF(f.pointSizeF() * 1.3);
  f.setBold(true);
  title->setFont(f);
  auto* web = new QLabel("Web site :", this);
  // A double click, or a click on the link, opens the maker's address.
  auto* link = new QLabel(QString("<a href=\"%1\">%1</a>").arg(address.toHtmlEscaped()), this);
  link->setObjectName("LblWeb");
  link->setTextInteractionFlags(Qt::TextBrowserInteraction);
  link->setOpenExternalLinks(true);
  auto* grid = new QGridLayout;
  grid->addWidget(icon, 0, 0, 2, 1);
  grid->addWidget(title, 0, 1, 1, 2);
  grid->addWidget(web, 1, 1);
  grid->addWidget(link, 1, 2);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(box);
}

// ---- TFDebug ---------------------------------------------------------------------------------

TDebugWindow::TDebugWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("TFDebug");
  setWindowTitle("Debuging");
  REd = new QTextEdit(this);
  REd->setObjectName("REd");
  REd->setReadOnly(true);
  auto* status = new QStatusBar(this);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(REd, 1);
  layout->addWidget(close, 0, Qt::AlignRight);
  layout->addWidget(status);
  resize(520, 320);
}

void TDebugWindow::AppendLine(const std::string& line) {
  REd->append(QString::fromStdString(line));
}

}  // namespace kestro
