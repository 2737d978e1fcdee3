// TFDebug: the debugging window's text, appended to by the core.
#pragma once

#include <QDialog>

#include "organizer/ports.h"

class QTextEdit;

namespace kestro {

class TDebugWindow : public QDialog, public TDebugPort {
  Q_OBJECT
 public:
  explicit TDebugWindow(QWidget* parent);
  void AppendLine(const std::string& line) override;

 private:
  QTextEdit* REd;
};

}  // namespace kestro
