/*
 * Shows the program's icon, a bold line of text and a clickable web address above an OK button.
 * The constructor does all the work from the two strings it gets and keeps no pointer to the
 * widgets, because their Qt parent frees them.
 */
#include "gui/dialogs/about_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/icons.h"

namespace kestro {

TAboutDialog::TAboutDialog(QWidget* parent, const QString& text, const QString& address)
    : QDialog(parent) {
  setObjectName("TFAbout");
  setWindowTitle("About Quorvel Kestro...");
  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(64, 64));
  auto* title = new QLabel(text, this);
  title->setObjectName("LblVersion");
  QFont f = title->font();
  // Scales the current font instead of naming a size, so 10 points become 13.
  f.setPointSizeF(f.pointSizeF() * 1.3);
  f.setBold(true);
  title->setFont(f);
  auto* web = new QLabel("Web site :", this);
  // A double click, or a click on the link, opens the maker's address.
  auto* link = new QLabel(QString("<a href=\"%1\">%1</a>").arg(address.toHtmlEscaped()), this);
  link->setObjectName("LblWeb");
  link->setTextInteractionFlags(Qt::TextBrowserInteraction);
  link->setOpenExternalLinks(true);
  auto* grid = new QGridLayout;
  // The icon spans both rows of column 0, beside the title and the address.
  grid->addWidget(icon, 0, 0, 2, 1);
  grid->addWidget(title, 0, 1, 1, 2);
  grid->addWidget(web, 1, 1);
  grid->addWidget(link, 1, 2);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(box);
}

}  // namespace kestro
