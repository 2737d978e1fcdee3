/*
 * Puts a window back at its saved geometry before showing it, or in the middle of its parent's
 * window, and stores the geometry under the same key.
 */
#include "gui/windows/window_placement.h"

#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <algorithm>

namespace kestro {

void ShowAtItsPlace(QWidget& window, QSettings& settings, const QString& key) {
  const QByteArray placed = settings.value(key).toByteArray();
  QWidget* parent = window.parentWidget();
  // A window already on screen keeps its place. When restoreGeometry succeeds it has done the
  // placing itself, so the centring is left for an empty or unusable saved value.
  if (window.isHidden() && (placed.isEmpty() || !window.restoreGeometry(placed)) &&
      parent != nullptr) {
    const QRect screen = parent->screen()->availableGeometry();
    QRect place(QPoint(), window.size().boundedTo(screen.size()));
    place.moveCenter(parent->window()->frameGeometry().center());
    place.moveLeft(std::clamp(place.left(), screen.left(), screen.right() - place.width()));
    place.moveTop(std::clamp(place.top(), screen.top(), screen.bottom() - place.height()));
    window.setGeometry(place);
  }
  window.show();
  window.raise();
  window.activateWindow();
}

void KeepPlace(const QWidget& window, QSettings& settings, const QString& key) {
  if (window.isVisible()) settings.setValue(key, window.saveGeometry());
}

}  // namespace kestro
