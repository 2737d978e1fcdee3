/*
 * Shows how far a category's deletion has come, driven by the code doing the work through the
 * TProgressPort calls. Show starts a clock rather than opening the window; the step calls open it
 * later and let its events run. The Cancel button's enabled state doubles as the mark for whether
 * the work may still be stopped: Writing clears it and reject reads it.
 */
#include "gui/dialogs/progress_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestro {

namespace {

// Work shorter than this ends before a window could be read.
constexpr int kShowAfterMs = 400;

}  // namespace

TProgressDialog::TProgressDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFProgress");
  setWindowTitle("Deleting a category");
  LblCat = new QLabel("Counting the &categories and their resources:", this);
  PBarCat = new QProgressBar(this);
  PBarCat->setObjectName("PBarCat");
  PBarCat->setAccessibleName("Categories counted");
  LblCat->setBuddy(PBarCat);
  LblRes = new QLabel("&Writing the changes:", this);
  PBarRes = new QProgressBar(this);
  PBarRes->setObjectName("PBarRes");
  PBarRes->setAccessibleName("Changes written");
  LblRes->setBuddy(PBarRes);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  BtnCancel = buttons->button(QDialogButtonBox::Cancel);
  BtnCancel->setObjectName("BtnCancel");
  connect(buttons, &QDialogButtonBox::rejected, this, &TProgressDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LblCat);
  layout->addWidget(PBarCat);
  layout->addWidget(LblRes);
  layout->addWidget(PBarRes);
  layout->addWidget(buttons);
  setMinimumWidth(fontMetrics().averageCharWidth() * 50);
  // Only its Cancel reaches the program while it shows.
  setWindowModality(Qt::ApplicationModal);
}

void TProgressDialog::Show() {
  PBarCat->setValue(0);
  PBarRes->setValue(0);
  cancelled_ = false;
  BtnCancel->setEnabled(true);
  BtnCancel->setToolTip(QString());
  running_.start();
}

void TProgressDialog::Hide() {
  hide();
  running_.invalidate();
}

// A QProgressBar with the range 0 to 0 shows a busy animation, so a count of 0 becomes a range of
// 0 to 1.
void TProgressDialog::SetCategoryRange(int32_t max) { PBarCat->setRange(0, std::max(max, 1)); }

void TProgressDialog::StepCategory() {
  PBarCat->setValue(PBarCat->value() + 1);
  Update();
}

void TProgressDialog::SetResourceRange(int32_t max) {
  PBarRes->setRange(0, std::max(max, 1));
  PBarRes->setValue(0);
}

void TProgressDialog::StepResource() {
  PBarRes->setValue(PBarRes->value() + 1);
  Update();
}

bool TProgressDialog::Cancelled() { return cancelled_; }

void TProgressDialog::Writing() {
  PBarCat->setValue(PBarCat->maximum());
  BtnCancel->setEnabled(false);
  BtnCancel->setToolTip("The changes are being written: they run to the end.");
}

// The base class is not called, so cancelling leaves the window open until the worker notices
// Cancelled() and calls Hide.
void TProgressDialog::reject() {
  // Escape and the window's close button stop only what can stop whole.
  if (BtnCancel->isEnabled()) cancelled_ = true;
}

// A step at 399 ms does nothing and one at 400 ms opens the window. From then on each step handles
// pending events, which is how a click on Cancel gets in between two steps. Hide invalidates the
// clock, so a late step cannot open the window again.
void TProgressDialog::Update() {
  if (!isVisible() && running_.isValid() && running_.elapsed() >= kShowAfterMs) show();
  if (isVisible()) QApplication::processEvents();
}

}  // namespace kestro
