// A plain text editor that Tab leaves, as every other field of a window:
// Tab and Shift+Tab move the focus on, Ctrl+Tab types a tab character.
// The comment editors of the main window and of the resource dialog are
// this, so that Return in a dialog after Tab presses its default button.
#pragma once

#include <QPlainTextEdit>

namespace kestro {

class TTabbingTextEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TTabbingTextEdit(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kestro
