// TFAbout: the program's version and web address.
#pragma once

#include <QDialog>
#include <QString>

namespace kestro {

class TAboutDialog : public QDialog {
  Q_OBJECT
 public:
  TAboutDialog(QWidget* parent, const QString& text, const QString& address);
};

}  // namespace kestro
