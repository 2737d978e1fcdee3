/*
 * Builds a small tool window with one button that runs the function given by its creator, one that
 * closes the window, and a status bar at the bottom. The widgets are children of the window and
 * are deleted with it.
 */
#include "gui/windows/convert_window.h"

#include <QHBoxLayout>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestro {

TConvertWindow::TConvertWindow(QWidget* parent, std::function<void()> convert)
    : QWidget(parent, Qt::Window) {
  setObjectName("TFConvert");
  setWindowTitle("Converting Utility");
  SBtnRes2NetNav = new QToolButton(this);
  SBtnRes2NetNav->setObjectName("SBtnRes2NetNav");
  SBtnRes2NetNav->setText("Res2netNav");
  SBtnRes2NetNav->setToolTip("Resources 2 Netscape Bookmarks");
  SBtnRes2NetNav->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  SBtnRes2NetNav->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
  SBtnClose = new QToolButton(this);
  SBtnClose->setObjectName("SBtnClose");
  SBtnClose->setText("Close");
  SBtnClose->setToolTip("Close");
  SBtnClose->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  SBtnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  // The function is copied into the connection and has to be callable, as it is not tested before
  // the call.
  connect(SBtnRes2NetNav, &QToolButton::clicked, this, [convert] { convert(); });
  connect(SBtnClose, &QToolButton::clicked, this, &QWidget::close);
  StatusBar = new QStatusBar(this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SBtnRes2NetNav);
  buttons->addWidget(SBtnClose);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  // This stretch takes the spare height, which keeps the buttons at the top and the status bar at
  // the lower edge.
  layout->addStretch();
  layout->addWidget(StatusBar);
  resize(sizeHint().expandedTo(QSize(320, 120)));
}

}  // namespace kestro
