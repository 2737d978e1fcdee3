/*
 * Leaves Tab to the focus handling of Qt and turns Ctrl+Tab into a typed tab character.
 */
#include "gui/tabbing_text_edit.h"

#include <QKeyEvent>

namespace kestro {

TTabbingTextEdit::TTabbingTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setTabChangesFocus(true);
}

void TTabbingTextEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::ControlModifier) {
    // insertPlainText ignores the read-only flag, so it is tested here; the key is consumed either
    // way.
    if (!isReadOnly()) insertPlainText("\t");
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

}  // namespace kestro
