/*
 * Paints the icons of named actions in code, in colours that suit a light or a dark palette.
 * ActionIcon looks the name up in a table of painters, and Make runs the one found through
 * DrawnIcon with the colours of InkOf and a default pen. Many painters lay down a shape first and
 * then a sign over its lower right corner. The helpers change the pen and brush without restoring
 * them, so the order of calls decides both what covers what and which pen the next helper draws
 * with.
 */
#include "gui/action_icons.h"

#include <cmath>
#include <functional>
#include <map>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "gui/icons.h"

namespace kestro {
namespace {

// Colours by role, so that painters need not know the theme. InkOf fills the fields by position: a
// new one must go in the same place in both of its lists.
struct Ink {
  QColor line, paper, folder, db, accent, bad, good, mark;
};

Ink InkOf(const QPalette& p) {
  // Lightness runs from 0 to 255, so a background of 127 counts as dark and 128 as light.
  const bool dark = p.color(QPalette::Base).lightness() < 128;
  if (dark)
    return {QColor(0xdd, 0xdd, 0xdd), QColor(0x50, 0x50, 0x50), QColor(0xc9, 0x9a, 0x2e),
            QColor(0x4f, 0x7d, 0xb8), QColor(0x6f, 0xaa, 0xe8), QColor(0xe0, 0x50, 0x50),
            QColor(0x50, 0xc0, 0x70), QColor(0xe0, 0x40, 0x40)};
  return {QColor(0x38, 0x38, 0x38), Qt::white, QColor(0xf2, 0xc1, 0x4e), QColor(0x7f, 0xa9, 0xde),
          QColor(0x2b, 0x6c, 0xc4), QColor(0xc8, 0x2a, 0x2a), QColor(0x2e, 0x9e, 0x4f),
          QColor(0xd0, 0x10, 0x10)};
}

using Paint = std::function<void(QPainter&, const Ink&)>;

QIcon Make(const QPalette& palette, const Paint& paint) {
  const Ink ink = InkOf(palette);
  return DrawnIcon(20, [&](QPainter& p) {
    // This is the outline that Page, Folder, Database and Globe rely on, since they set a brush
    // but no pen.
    QPen pen(ink.line, 1.2);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    paint(p, ink);
  });
}

// A white letter on a round badge ("?", "i").
void Letter(QPainter& p, const Ink& k, const char* letter) {
  p.setBrush(k.accent);
  // The disc has no outline; the pen comes back in white for the text.
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(2.5, 2.5, 15, 15));
  p.setPen(Qt::white);
  QFont f;
  f.setBold(true);
  // A pixel size follows the painter's own units, so the letter keeps its proportion to the box; a
  // point size would depend on the device's resolution.
  f.setPixelSize(12);
  p.setFont(f);
  p.drawText(QRectF(2.5, 2.5, 15, 15), Qt::AlignCenter, letter);
}

// ---- shapes (in a 20 x 20 box) ----

void Page(QPainter& p, const Ink& k) {
  // The outline cuts the top right corner from (11.5, 2.5) to (15.5, 6.5).
  QPainterPath f;
  f.moveTo(4.5, 2.5);
  f.lineTo(11.5, 2.5);
  f.lineTo(15.5, 6.5);
  f.lineTo(15.5, 17.5);
  f.lineTo(4.5, 17.5);
  f.closeSubpath();
  p.setBrush(k.paper);
  p.drawPath(f);
  // Two lines by way of (11.5, 6.5) turn the cut corner into a folded one.
  p.drawPolyline(QPolygonF({QPointF(11.5, 2.5), QPointF(11.5, 6.5), QPointF(15.5, 6.5)}));
}

void Folder(QPainter& p, const Ink& k) {
  QPainterPath f;
  // The raised edge from x 2 to 7.5 is the tab; the slope then drops to the lower top edge at 6.8.
  f.moveTo(2, 5);
  f.lineTo(7.5, 5);
  f.lineTo(9, 6.8);
  f.lineTo(17.5, 6.8);
  f.lineTo(17.5, 16);
  f.lineTo(2, 16);
  f.closeSubpath();
  p.setBrush(k.folder);
  p.drawPath(f);
}

void Database(QPainter& p, const Ink& k) {
  p.setBrush(k.db);
  QPainterPath body;
  body.moveTo(3.5, 5);
  body.lineTo(3.5, 15);
  // The arc starts at 180 degrees, the left end (3.5, 15), and sweeps counterclockwise through the
  // bottom to (15.5, 15), which rounds the base of the cylinder.
  body.arcTo(QRectF(3.5, 12.5, 12, 5), 180, 180);
  body.lineTo(15.5, 5);
  body.closeSubpath();
  p.drawPath(body);
  // The lid is drawn after the body to hide its straight top edge at y 5.
  p.drawEllipse(QRectF(3.5, 2.5, 12, 5));
  p.setBrush(Qt::NoBrush);
  // drawArc counts in sixteenths of a degree, unlike arcTo above, hence the factor 16. The lower
  // half of the ellipse makes a band around the cylinder.
  p.drawArc(QRectF(3.5, 7.5, 12, 5), 180 * 16, 180 * 16);
}

void Globe(QPainter& p, const Ink& k) {
  p.setBrush(k.accent.lighter(150));
  p.drawEllipse(QRectF(2.5, 2.5, 13, 13));
  // Without this the inner ellipse, the meridian, would be filled over the disc.
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(6.5, 2.5, 5, 13));
  p.drawLine(QPointF(2.5, 9), QPointF(15.5, 9));
}

void Lines(QPainter& p, qreal x, qreal y, int n) {
  for (int i = 0; i < n; ++i) p.drawLine(QPointF(x, y + i * 2.5), QPointF(x + 6, y + i * 2.5));
}

// ---- signs, in the lower right corner ----

void Badge(QPainter& p, const QColor& c) {
  // The disc is centred on (15.25, 15.25), where the strokes of Plus and Cross meet. The white pen
  // set last is left for the caller's sign.
  p.setBrush(c);
  p.setPen(QPen(c.darker(140), 1));
  p.drawEllipse(QRectF(11, 11, 8.5, 8.5));
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
}

void Plus(QPainter& p, const Ink& k) {
  Badge(p, k.good);
  p.drawLine(QPointF(15.25, 13), QPointF(15.25, 17.5));
  p.drawLine(QPointF(13, 15.25), QPointF(17.5, 15.25));
}

void Cross(QPainter& p, const Ink& k) {
  Badge(p, k.bad);
  p.drawLine(QPointF(13.3, 13.3), QPointF(17.2, 17.2));
  p.drawLine(QPointF(17.2, 13.3), QPointF(13.3, 17.2));
}

void Check(QPainter& p, const QColor& c) {
  Badge(p, c);
  p.drawPolyline(QPolygonF({QPointF(12.8, 15.4), QPointF(14.6, 17.2), QPointF(17.7, 13.4)}));
}

// The empty counterpart of Check, used where marks are taken away. It sets its own pen, so it may
// follow any shape.
void Box(QPainter& p, const Ink& k) {
  p.setBrush(k.paper);
  p.setPen(QPen(k.line, 1.2));
  p.drawRect(QRectF(11.5, 11.5, 7, 7));
}

void Pencil(QPainter& p, const Ink& k) {
  p.setPen(QPen(k.line, 1));
  p.setBrush(k.folder.darker(110));
  QPainterPath s;
  // The point is at (11, 19) and the blunt end runs from (18, 9.5) to (20, 11.5), so the pencil
  // leans to the right over the shape.
  s.moveTo(11, 19);
  s.lineTo(12, 15.5);
  s.lineTo(18, 9.5);
  s.lineTo(20, 11.5);
  s.lineTo(14, 17.5);
  s.closeSubpath();
  p.drawPath(s);
}

void Lock(QPainter& p, const Ink& k, const QColor& c) {
  p.setPen(QPen(k.line, 1.2));
  p.setBrush(Qt::NoBrush);
  // The shackle is the upper half of an ellipse centred at y 12.5, so its ends meet the top of the
  // body drawn next.
  p.drawArc(QRectF(12, 9, 6, 7), 0, 180 * 16);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(11, 12.5, 8, 6.5), 1, 1);
}

// The height y is that of the shaft, and the head reaches 4 above and below it: at 16, the largest
// used here, its lower end is at 20, the edge of the box.
void Arrow(QPainter& p, const QColor& c, qreal y = 10) {
  p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(3, y), QPointF(16, y));
  p.drawPolyline(QPolygonF({QPointF(12, y - 4), QPointF(16.5, y), QPointF(12, y + 4)}));
}

// The lens has its centre at (x, y) and a radius of 5. The handle starts 3.8 along both axes,
// about 5.4 from the centre, just outside the rim.
void Magnifier(QPainter& p, const Ink& k, qreal x = 8, qreal y = 8) {
  p.setPen(QPen(k.line, 1.8, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(k.paper);
  p.drawEllipse(QRectF(x - 5, y - 5, 10, 10));
  p.drawLine(QPointF(x + 3.8, y + 3.8), QPointF(x + 9, y + 9));
}

}  // namespace

QIcon ActionIcon(const QString& name, const QPalette& palette) {
  // Built on the first call and kept. The painters get their colours at each call, so a changed
  // palette needs no new table.
  static const std::map<QString, Paint> paints = {
      {"ActNewDB", [](QPainter& p, const Ink& k) { Database(p, k); Plus(p, k); }},
      {"ActOpenDB", [](QPainter& p, const Ink& k) { Folder(p, k); Arrow(p, k.accent, 11); }},
      {"ActSaveDbAs",
       [](QPainter& p, const Ink& k) {
         p.setBrush(k.accent);
         p.drawRoundedRect(QRectF(3, 3, 14, 14), 1.5, 1.5);
         p.setBrush(k.paper);
         p.drawRect(QRectF(6, 3, 8, 5));
         p.drawRect(QRectF(5.5, 11, 9, 6));
       }},
      {"ActAddDb", [](QPainter& p, const Ink& k) { Database(p, k); Arrow(p, k.good, 16); }},
      {"ActAddPassword", [](QPainter& p, const Ink& k) { Database(p, k); Lock(p, k, k.good); }},
      {"ActChangePassword", [](QPainter& p, const Ink& k) { Database(p, k); Lock(p, k, k.accent); }},
      {"ActRemovePassword", [](QPainter& p, const Ink& k) { Database(p, k); Lock(p, k, k.bad); }},
      {"ActAddCat", [](QPainter& p, const Ink& k) { Folder(p, k); Plus(p, k); }},
      {"ActEdCat", [](QPainter& p, const Ink& k) { Folder(p, k); Pencil(p, k); }},
      {"ActDelCat", [](QPainter& p, const Ink& k) { Folder(p, k); Cross(p, k); }},
      {"ActMarkResOfCat", [](QPainter& p, const Ink& k) { Folder(p, k); Check(p, k.mark); }},
      {"ActUnMarkResOfCat", [](QPainter& p, const Ink& k) { Folder(p, k); Box(p, k); }},
      {"ActMarkResAll",
       [](QPainter& p, const Ink& k) { Page(p, k); Lines(p, 6.5, 8, 4); Check(p, k.mark); }},
      {"ActUnMarkResAll",
       [](QPainter& p, const Ink& k) { Page(p, k); Lines(p, 6.5, 8, 4); Box(p, k); }},
      {"ActAddRes", [](QPainter& p, const Ink& k) { Globe(p, k); Plus(p, k); }},
      {"ActEdRes", [](QPainter& p, const Ink& k) { Globe(p, k); Pencil(p, k); }},
      {"ActDelRes", [](QPainter& p, const Ink& k) { Globe(p, k); Cross(p, k); }},
      {"ActOpenIE", [](QPainter& p, const Ink& k) { Globe(p, k); Arrow(p, k.good, 15.5); }},
      {"ActMarkRes", [](QPainter& p, const Ink& k) { Globe(p, k); Check(p, k.mark); }},
      {"ActDelMarked",
       [](QPainter& p, const Ink& k) {
         p.setBrush(k.mark);
         p.drawRect(QRectF(4, 5, 9, 3));
         p.drawRect(QRectF(4, 9.5, 9, 3));
         // The cross comes last, so its badge covers the end of the lower bar.
         Cross(p, k);
       }},
      {"ActViewResMode1",
       [](QPainter& p, const Ink& k) { Folder(p, k); p.setPen(QPen(k.line, 1.2)); Lines(p, 6, 9.5, 3); }},
      {"ActViewAllResCat",
       [](QPainter& p, const Ink& k) {
         p.setBrush(k.folder);
         p.drawRect(QRectF(2, 2.5, 6, 4));
         p.drawRect(QRectF(8, 8, 6, 4));
         p.drawRect(QRectF(8, 14, 6, 4));
         p.setBrush(Qt::NoBrush);
         // The trunk leaves the bottom of the top box and turns to the lowest one at y 16; the
         // line after it branches off at y 10, the middle of the box between.
         p.drawPolyline(QPolygonF({QPointF(4.5, 6.5), QPointF(4.5, 16), QPointF(8, 16)}));
         p.drawLine(QPointF(4.5, 10), QPointF(8, 10));
       }},
      {"ActViewMarked",
       [](QPainter& p, const Ink& k) {
         p.setBrush(k.mark);
         for (int i = 0; i < 3; ++i) p.drawRect(QRectF(3, 3.5 + i * 4.5, 14, 3));
       }},
      {"ActViewBySubstr", [](QPainter& p, const Ink& k) { Magnifier(p, k); }},
      {"ActCopyMode",
       [](QPainter& p, const Ink& k) {
         p.setBrush(k.paper);
         p.drawRect(QRectF(2.5, 2.5, 9, 11));
         // Drawn second, so this sheet lies in front of the first.
         p.drawRect(QRectF(8.5, 6.5, 9, 11));
       }},
      {"ActMoveMode", [](QPainter& p, const Ink& k) { Arrow(p, k.accent); }},
      {"ActCopyMarkedMode",
       [](QPainter& p, const Ink& k) {
         // The mark colour on the rear sheet tells this icon from that of ActCopyMode.
         p.setBrush(k.mark);
         p.drawRect(QRectF(2.5, 2.5, 9, 11));
         p.setBrush(k.paper);
         p.drawRect(QRectF(8.5, 6.5, 9, 11));
       }},
      {"ActMoveMarkedMode", [](QPainter& p, const Ink& k) { Arrow(p, k.mark); }},
      {"ActAddF2B",
       [](QPainter& p, const Ink& k) {
         Folder(p, k);
         p.setPen(QPen(k.line, 0.8));
         p.setBrush(QColor(0xf5, 0xb3, 0x00));
         QPainterPath star;
         // Ten points 36 degrees apart alternate between radius 5 and 2.2 around (14, 13), which
         // gives five tips. Starting at -90 degrees puts the first at (14, 8), the top, as y grows
         // downwards.
         for (int i = 0; i < 10; ++i) {
           const qreal r = i % 2 ? 2.2 : 5;
           const qreal a = -M_PI / 2 + i * M_PI / 5;
           const QPointF pt(14 + r * std::cos(a), 13 + r * std::sin(a));
           i == 0 ? star.moveTo(pt) : star.lineTo(pt);
         }
         star.closeSubpath();
         p.drawPath(star);
       }},
      {"ActAddB2F", [](QPainter& p, const Ink& k) { Globe(p, k); Arrow(p, k.good, 16); }},
      {"ActExport",
       [](QPainter& p, const Ink& k) { Page(p, k); Arrow(p, k.good, 12); }},
      {"ActSearchFiles", [](QPainter& p, const Ink& k) { Page(p, k); Magnifier(p, k, 10, 10); }},
      {"ActImportBrowser",
       [](QPainter& p, const Ink& k) {
         Globe(p, k);
         Arrow(p, k.good, 16);
       }},
      {"ActExportBrowser",
       [](QPainter& p, const Ink& k) {
         Globe(p, k);
         // The arrow points the same way as for ActImportBrowser; only its colour tells the two
         // apart.
         Arrow(p, k.accent.darker(140), 16);
       }},
      {"ActPreferences",
       [](QPainter& p, const Ink& k) {
         p.setBrush(k.paper.darker(110));
         p.setPen(QPen(k.line, 1.2));
         QPainterPath gear;
         // Sixteen points 22.5 degrees apart alternate between radius 7.5 and 5.5, which gives
         // eight teeth.
         for (int i = 0; i < 16; ++i) {
           const qreal r = (i % 2) ? 5.5 : 7.5;
           const qreal a = i * M_PI / 8;
           const QPointF pt(10 + r * std::cos(a), 10 + r * std::sin(a));
           i == 0 ? gear.moveTo(pt) : gear.lineTo(pt);
         }
         gear.closeSubpath();
         p.drawPath(gear);
         p.setBrush(k.paper);
         p.drawEllipse(QRectF(7.5, 7.5, 5, 5));
       }},
      {"ActHelp", [](QPainter& p, const Ink& k) { Letter(p, k, "?"); }},
      {"ActAbout", [](QPainter& p, const Ink& k) { Letter(p, k, "i"); }},
      {"ActShowDebug",
       [](QPainter& p, const Ink& k) {
         p.setBrush(k.good);
         p.drawEllipse(QRectF(6, 5, 8, 11));
         // The four legs end just inside the edge of the body, so no gap shows between them.
         p.drawLine(QPointF(3, 8), QPointF(6.5, 9));
         p.drawLine(QPointF(17, 8), QPointF(13.5, 9));
         p.drawLine(QPointF(3, 14), QPointF(6.5, 13));
         p.drawLine(QPointF(17, 14), QPointF(13.5, 13));
       }},
      {"ActClose",
       [](QPainter& p, const Ink& k) {
         p.setPen(QPen(k.bad, 2.2, Qt::SolidLine, Qt::RoundCap));
         p.drawLine(QPointF(5, 5), QPointF(15, 15));
         p.drawLine(QPointF(15, 5), QPointF(5, 15));
       }},
  };
  const auto it = paints.find(name);
  // An unknown name gives a null icon, which the caller can tell by isNull().
  if (it == paints.end()) return {};
  return Make(palette, it->second);
}

}  // namespace kestro
