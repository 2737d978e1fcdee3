// The icons of the main window's actions, drawn from a few shapes (a page,
// a folder, a database, a globe) with a sign (plus, cross, check, pencil,
// arrow, magnifier) in the palette's colours.
#pragma once

#include <QIcon>
#include <QPalette>
#include <QString>

namespace kestro {

// The icon of the action named `name` ("ActAddCat", ...); a null icon for
// an unknown name.
QIcon ActionIcon(const QString& name, const QPalette& palette);

}  // namespace kestro
