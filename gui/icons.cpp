/*
 * Gives the icon for a type code, a rating code or an action name by building a file name and
 * looking it up in one store shared by both looks.
 */
#include "gui/icons.h"

#include <QFile>
#include <map>
#include <utility>

namespace kestro {
namespace {

// Lightness runs from 0 to 255, so the lower half counts as dark.
bool Dark(const QPalette& p) { return p.color(QPalette::Base).lightness() < 128; }

// The icon of a file of the look's set; null when there is no such file.
QIcon Themed(const QString& name, const QPalette& palette) {
  static std::map<std::pair<bool, QString>, QIcon> icons;
  const bool dark = Dark(palette);
  auto it = icons.find({dark, name});
  if (it == icons.end()) {
    const QString path = QString(":/icons/%1/%2.svg").arg(dark ? "dark" : "light", name);
    // A missing file is kept as a null icon, so each name is looked for once per look.
    it = icons.emplace(std::make_pair(dark, name), QFile::exists(path) ? QIcon(path) : QIcon())
             .first;
  }
  return it->second;
}

// A code outside 0..5 becomes 0: 7 gives "type-0".
int Code(int code) { return code < 0 || code > 5 ? 0 : code; }

}  // namespace

QIcon TypeIcon(int code, const QPalette& palette) {
  return Themed(QString("type-%1").arg(Code(code)), palette);
}

QIcon RatingIcon(int code, const QPalette& palette) {
  return Themed(QString("rating-%1").arg(Code(code)), palette);
}

QIcon ActionIcon(const QString& name, const QPalette& palette) { return Themed(name, palette); }

QIcon AppIcon() {
  static const QIcon icon(":/icons/app.svg");
  return icon;
}

}  // namespace kestro
