// The program's icons, drawn as vector shapes so they stay crisp at any
// size and follow the palette (a light and a dark look): the six resource
// types, the six ratings, and the application's own.
#pragma once

#include <functional>

#include <QIcon>
#include <QPalette>

namespace kestro {

// Types 0..5: undefined, web link, folder, file, e-mail, account.
QIcon TypeIcon(int code, const QPalette& palette);
// Ratings 0..5: empty, then one to five stars' worth.
QIcon RatingIcon(int code, const QPalette& palette);
QIcon AppIcon();

}  // namespace kestro
