#include "gui/dialogs/progress_dialog.h"

#include <QApplication>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kestro {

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

}  // namespace kestro
