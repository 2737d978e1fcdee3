/*
 * Confirms the deletion of a category by showing what goes with it: a text with counts and a grid
 * of the subcategories. Execute loads the form, puts the focus on Cancel and reports whether the
 * user confirmed. The grid's model is kept between runs and rebuilt only when the form brings
 * another data source.
 */
#include "gui/dialogs/delete_category_dialog.h"

#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QVBoxLayout>

#include "gui/dataset_model.h"
#include "gui/dialogs/ok_cancel.h"

namespace kestro {

namespace {

// Gives the number in the user's locale and picks the word: 1 takes one, while 0 and 2 take many.
QString Counted(int n, const char* one, const char* many) {
  return "<b>" + QLocale().toString(n) + "</b> " + (n == 1 ? one : many);
}

}  // namespace

TDelCatDialog::TDelCatDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFDelCat");
  setWindowTitle("Delete category");
  REd = new QTextEdit(this);
  REd->setAccessibleName("What is deleted");
  REd->setObjectName("REd");
  REd->setReadOnly(true);
  // The four lines, a blank one and what goes (which may wrap).
  REd->setFixedHeight(REd->fontMetrics().lineSpacing() * 8 + 12);
  Grid = new QTableView(this);
  Grid->setAccessibleName("Subcategories deleted with it");
  Grid->setObjectName("DBGSubCat");
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->verticalHeader()->hide();
  Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 6);
  Grid->horizontalHeader()->setStretchLastSection(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(REd);
  layout->addWidget(Grid, 1);
  QDialogButtonBox* buttons = OkCancel(this);
  // A subtree goes for good: Enter alone must not delete it.
  cancel_ = buttons->button(QDialogButtonBox::Cancel);
  // An explicit default is needed, since a button box otherwise promotes its first accepting
  // button when shown. With auto-default off, Delete does not take over on focus, so it needs a
  // click, Space or its accelerator.
  cancel_->setDefault(true);
  cancel_->setAutoDefault(true);
  buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
  buttons->button(QDialogButtonBox::Ok)->setText("&Delete");
  layout->addWidget(buttons);

  resize(fontMetrics().averageCharWidth() * 60, fontMetrics().lineSpacing() * 22);
}

bool TDelCatDialog::Execute(const TDelCatForm& form) {
  Load(form);
  // The dialog is reused, so the focus could still be on the button used last time.
  cancel_->setFocus();
  return exec() == QDialog::Accepted;
}

void TDelCatDialog::Load(const TDelCatForm& form) {
  QString text;
  for (const std::string& line : form.lines)
    text += QString::fromStdString(line).toHtmlEscaped() + "<br>";
  // Each line above already ends in a break, so this one leaves a blank line before the counts.
  text += "<br>" + Counted(form.subcategoryCount, "sub-category", "sub-categories") + ", " +
          Counted(form.resourceCount, "resource", "resources") + " filed nowhere else, and " +
          Counted(form.filingCount, "filing", "filings") + " will be deleted.";
  REd->setHtml(text);
  REd->setAccessibleDescription(QTextDocumentFragment::fromHtml(text).toPlainText());
  // The same source keeps its model and the column widths the user has set. Otherwise the old
  // model is deleted, which a Qt view copes with, and a null source leaves the grid empty. The
  // source itself is not freed here.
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
      // Widths are meant for characters 6 pixels wide: at 9 pixels the scale is 1.5, so 30 becomes
      // 45 and 151 becomes 226. They are set after setModel, because the header has no columns
      // before it; the loop's 3 must match the column list.
      const double scale = fontMetrics().averageCharWidth() / 6.0;
      for (int i = 0; i < 3; ++i)
        Grid->setColumnWidth(i, int(model_->Columns()[size_t(i)].width * scale));
    }
  }
}

}  // namespace kestro
