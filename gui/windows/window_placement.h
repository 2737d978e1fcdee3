// Where a tool window appears: where the user left it (kept in the
// settings under `key`), else centred on its parent, inside the screen.
#pragma once

#include <QString>

class QSettings;
class QWidget;

namespace kestro {

// Shows, raises and activates `window` at its place.
void ShowAtItsPlace(QWidget& window, QSettings& settings, const QString& key);
// Keeps the place of a shown window (one never shown has none of its own).
void KeepPlace(const QWidget& window, QSettings& settings, const QString& key);

}  // namespace kestro
