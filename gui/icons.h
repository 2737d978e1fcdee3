// The program's icons, drawn as vector shapes so they stay crisp at any
// size and follow the palette (a light and a dark look): the six resource
// types, the six ratings, and the application's own.
#pragma once

#include <functional>

#include <QIcon>
#include <QPalette>

class QPainter;

namespace kestro {

// Types 0..5: undefined, web link, folder, file, e-mail, account.
QIcon TypeIcon(int code, const QPalette& palette);
// Ratings 0..5: empty, then one to five stars' worth.
QIcon RatingIcon(int code, const QPalette& palette);
QIcon AppIcon();

// An icon painted by `paint` at the usual sizes, the painter scaled so that
// the drawing's box is `box` units wide (sharp pixels at each size).
QIcon DrawnIcon(qreal box, const std::function<void(QPainter&)>& paint);

}  // namespace kestro
