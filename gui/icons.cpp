#include "gui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace kestro {

QIcon DrawnIcon(qreal box, const std::function<void(QPainter&)>& paint) {
  QIcon icon;
  for (int size : {16, 20, 24, 32, 48, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / box, size / box);
    paint(p);
    icon.addPixmap(pm);
  }
  return icon;
}

namespace {

bool Dark(const QPalette& p) { return p.color(QPalette::Base).lightness() < 128; }

// The drawings below are made in a 16 x 16 box; `s` is 1.
QIcon Make(const std::function<void(QPainter&, qreal)>& paint) {
  return DrawnIcon(16, [&](QPainter& p) { paint(p, 1); });
}

}  // namespace

QIcon TypeIcon(int code, const QPalette& palette) {
  const bool dark = Dark(palette);
  const QColor ink = dark ? QColor(0xe6, 0xe6, 0xe6) : QColor(0x33, 0x33, 0x33);
  return Make([=](QPainter& p, qreal s) {
    p.scale(s, s);
    QPen pen(ink, 1.2);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    switch (code) {
      case 1: {  // web link: a globe
        p.setBrush(dark ? QColor(0x3d, 0x7e, 0xc9) : QColor(0x6f, 0xaa, 0xe8));
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5.5, 2, 5, 12));
        p.drawLine(QPointF(2, 8), QPointF(14, 8));
        break;
      }
      case 2: {  // folder
        p.setBrush(dark ? QColor(0xc9, 0x9a, 0x2e) : QColor(0xf2, 0xc1, 0x4e));
        QPainterPath f;
        f.moveTo(1.5, 4);
        f.lineTo(6, 4);
        f.lineTo(7.5, 5.5);
        f.lineTo(14.5, 5.5);
        f.lineTo(14.5, 13);
        f.lineTo(1.5, 13);
        f.closeSubpath();
        p.drawPath(f);
        break;
      }
      case 3: {  // file: a page with a folded corner
        p.setBrush(dark ? QColor(0x5a, 0x5a, 0x5a) : Qt::white);
        QPainterPath f;
        f.moveTo(3.5, 1.5);
        f.lineTo(10, 1.5);
        f.lineTo(12.5, 4);
        f.lineTo(12.5, 14.5);
        f.lineTo(3.5, 14.5);
        f.closeSubpath();
        p.drawPath(f);
        p.drawLine(QPointF(5.5, 7), QPointF(10.5, 7));
        p.drawLine(QPointF(5.5, 9.5), QPointF(10.5, 9.5));
        p.drawLine(QPointF(5.5, 12), QPointF(9, 12));
        break;
      }
      case 4: {  // e-mail: an envelope
        p.setBrush(dark ? QColor(0x4f, 0x9b, 0x6a) : QColor(0x9d, 0xd8, 0xae));
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
        p.drawPolyline(QPolygonF({QPointF(1.5, 3.5), QPointF(8, 9), QPointF(14.5, 3.5)}));
        break;
      }
      case 5: {  // account: a person
        p.setBrush(dark ? QColor(0x9a, 0x6f, 0xc9) : QColor(0xc6, 0xa8, 0xea));
        p.drawEllipse(QRectF(5, 1.5, 6, 6));
        p.drawChord(QRectF(2, 8.5, 12, 12), 0, 180 * 16);
        break;
      }
      default: {  // undefined: a dotted square
        QPen dotted(ink, 1.0, Qt::DotLine);
        p.setPen(dotted);
        p.drawRect(QRectF(3, 3, 10, 10));
        break;
      }
    }
  });
}

QIcon RatingIcon(int code, const QPalette& palette) {
  const bool dark = Dark(palette);
  if (code < 0 || code > 5) code = 0;
  // Five rising bars, as many filled as the rating.
  return Make([=](QPainter& p, qreal s) {
    p.scale(s, s);
    const QColor gold = dark ? QColor(0xf0, 0xc0, 0x30) : QColor(0xe8, 0xa2, 0x00);
    const QColor empty = dark ? QColor(0x70, 0x70, 0x70) : QColor(0xcc, 0xcc, 0xcc);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
      const qreal h = 3 + i * 2.5;
      p.setBrush(i < code ? gold : empty);
      p.drawRoundedRect(QRectF(1 + i * 3, 14.5 - h, 2.2, h), 0.6, 0.6);
    }
  });
}

QIcon AppIcon() {
  return Make([](QPainter& p, qreal s) {
    p.scale(s, s);
    // A kestrel-blue tile with a tree of three linked nodes.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x5f, 0x9e));
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    p.setPen(QPen(Qt::white, 1.3));
    p.drawLine(QPointF(5, 5), QPointF(5, 11.5));
    p.drawLine(QPointF(5, 8), QPointF(10.5, 8));
    p.drawLine(QPointF(5, 11.5), QPointF(10.5, 11.5));
    p.setBrush(QColor(0xf5, 0xb3, 0x00));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(3, 3, 4, 4));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(9.5, 6.5, 3, 3));
    p.drawEllipse(QRectF(9.5, 10, 3, 3));
  });
}

}  // namespace kestro
