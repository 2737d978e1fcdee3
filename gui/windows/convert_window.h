// TFConvert: the Converting Utility's window; `convert` runs SBtnRes2NetNav.
#pragma once

#include <QWidget>
#include <functional>

class QStatusBar;
class QToolButton;

namespace kestro {

class TConvertWindow : public QWidget {
  Q_OBJECT
 public:
  TConvertWindow(QWidget* parent, std::function<void()> convert);

 private:
  QToolButton* SBtnRes2NetNav;
  QToolButton* SBtnClose;
  QStatusBar* StatusBar;
};

}  // namespace kestro
