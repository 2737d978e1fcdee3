// TFProgress: the progress of a category's deletion: the categories read
// (with a Cancel while nothing is written yet), then the writes. It shows
// only when the work lasts long enough to be watched.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include "organizer/ports.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestro {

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
  bool Cancelled() override;
  void Writing() override;

 protected:
  void reject() override;

 private:
  // Shows the window once the work has lasted a moment, and lets its
  // buttons and painting through.
  void Update();
  QLabel* LblCat;
  QProgressBar* PBarCat;
  QLabel* LblRes;
  QProgressBar* PBarRes;
  QPushButton* BtnCancel;
  QElapsedTimer running_;
  bool cancelled_ = false;
};

}  // namespace kestro
