// TFF2B: the confirmation of the favorites import.
#pragma once

#include <QDialog>

namespace kestro {

class TF2BDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TF2BDialog(QWidget* parent);
};

}  // namespace kestro
