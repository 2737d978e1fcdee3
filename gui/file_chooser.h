// The program's file and folder choosers: a title that says what the
// choice is for, a start in the folder the user works in, hidden folders
// shown (the default database lives in one), and room for the columns.
#pragma once

#include <QString>

class QWidget;

namespace kestro {

enum class TChoose { OpenFile, SaveFile, Folder };

// `start` is a file or folder to begin at; empty or gone: `fallback` (a
// folder), else the home folder. An empty result: the user cancelled.
QString ChooseFile(QWidget* parent, TChoose what, const QString& title, const QString& start,
                   const QString& filter = {}, const QString& fallback = {},
                   const QString& defaultSuffix = {});

}  // namespace kestro
