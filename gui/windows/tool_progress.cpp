/*
 * Feeds one QProgressDialog that the first Start creates and later ones reuse; Start sets the
 * scale by which Step divides, so it must run before the steps of each job.
 */
#include "gui/windows/tool_progress.h"

#include <QProgressDialog>

namespace kestro {

TToolProgressDialog::~TToolProgressDialog() { delete dialog_; }

void TToolProgressDialog::Start(const std::string& caption, int64_t total) {
  if (dialog_ == nullptr) {
    dialog_ = new QProgressDialog(parent_);
    dialog_->setObjectName("TToolProgress");
    dialog_->setCancelButton(nullptr);  // an import runs to its end
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setMinimumDuration(300);
    // Reaching the maximum must not reset the dialog by itself; that is left to Finish.
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
  }
  // QProgressDialog counts in int.
  scale_ = total > 1'000'000'000 ? double(total) / 1'000'000'000 : 1;
  dialog_->setWindowTitle(QString::fromStdString(caption));
  dialog_->setLabelText(QString::fromStdString(caption) + "...");
  // A total of 4'000'000'000 gives scale 4 and a range up to 1'000'000'000, so Step(2'000'000'000)
  // shows 500'000'000.
  dialog_->setRange(0, int(double(total) / scale_));
  dialog_->setValue(0);
}

void TToolProgressDialog::Step(int64_t done) {
  if (dialog_ != nullptr) dialog_->setValue(int(double(done) / scale_));
}

void TToolProgressDialog::Finish() {
  if (dialog_ != nullptr) dialog_->reset();
}

}  // namespace kestro
