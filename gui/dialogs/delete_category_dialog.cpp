#include "gui/dialogs/delete_category_dialog.h"

#include <QHeaderView>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

#include "gui/dataset_model.h"
#include "gui/dialogs/ok_cancel.h"

namespace kestro {

TDelCatDialog::TDelCatDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFDelCat");
  setWindowTitle("Delete category");
  REd = new QTextEdit(this);
  REd->setAccessibleName("What is deleted");
  REd->setObjectName("REd");
  REd->setReadOnly(true);
  REd->setFixedHeight(REd->fontMetrics().lineSpacing() * 5 + 12);
  Grid = new QTableView(this);
  Grid->setAccessibleName("Subcategories deleted with it");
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

}  // namespace kestro
