/*
 * Shows debug text in a read-only pane of a small dialog; lines come in through TDebugPort, so
 * whoever sends them needs no Qt widget.
 */
#include "gui/windows/debug_window.h"

#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QVBoxLayout>

namespace kestro {

TDebugWindow::TDebugWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("TFDebug");
  setWindowTitle("Debuging");
  REd = new QTextEdit(this);
  REd->setAccessibleName("Debugging lines");
  REd->setObjectName("REd");
  REd->setReadOnly(true);
  auto* status = new QStatusBar(this);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(REd, 1);
  layout->addWidget(close, 0, Qt::AlignRight);
  layout->addWidget(status);
  resize(520, 320);
}

// QTextEdit::append starts a new paragraph at each call, so a line needs no newline at its end.
void TDebugWindow::AppendLine(const std::string& line) {
  REd->append(QString::fromStdString(line));
}

}  // namespace kestro
