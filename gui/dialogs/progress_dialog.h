// TFProgress: the progress of a deletion, shown without blocking.
#pragma once

#include <QDialog>

#include "organizer/ports.h"

class QProgressBar;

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

 private:
  QProgressBar* PBarCat;
  QProgressBar* PBarRes;
};

}  // namespace kestro
