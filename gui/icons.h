// The program's icons: SVG files under gui/icons/ compiled in as Qt
// resources, each in a light and a dark look (chosen by the palette's base
// colour), and the application's own icon. An icon is made once per look
// and kept.
#pragma once

#include <QIcon>
#include <QPalette>
#include <QString>

namespace kestro {

// Types 0..5: undefined, web link, folder, file, e-mail, account.
QIcon TypeIcon(int code, const QPalette& palette);
// Ratings 0..5: empty, then one to five bars.
QIcon RatingIcon(int code, const QPalette& palette);
// The icon of the action named `name` ("ActAddCat", ...); a null icon for
// a name that has none.
QIcon ActionIcon(const QString& name, const QPalette& palette);
QIcon AppIcon();

}  // namespace kestro
