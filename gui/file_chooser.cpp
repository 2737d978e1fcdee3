#include "gui/file_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace kestro {

namespace {

// The folder to begin in: the start's own (or the start, a folder), else
// the fallback, else home.
QString StartFolder(const QString& start, const QString& fallback) {
  if (!start.isEmpty()) {
    const QFileInfo info(start);
    if (info.isDir()) return info.absoluteFilePath();
    if (info.absoluteDir().exists()) return info.absolutePath();
  }
  if (!fallback.isEmpty() && QFileInfo(fallback).isDir()) return fallback;
  return QDir::homePath();
}

}  // namespace

QString ChooseFile(QWidget* parent, TChoose what, const QString& title, const QString& start,
                   const QString& filter, const QString& fallback, const QString& defaultSuffix) {
  QFileDialog d(parent, title, StartFolder(start, fallback), filter);
  d.setObjectName("FileChooser");
  d.setFilter(d.filter() | QDir::Hidden);
  switch (what) {
    case TChoose::OpenFile:
      d.setAcceptMode(QFileDialog::AcceptOpen);
      d.setFileMode(QFileDialog::ExistingFile);
      break;
    case TChoose::SaveFile:
      // Asks before replacing a file; the folder must exist.
      d.setAcceptMode(QFileDialog::AcceptSave);
      d.setFileMode(QFileDialog::AnyFile);
      break;
    case TChoose::Folder:
      d.setAcceptMode(QFileDialog::AcceptOpen);
      d.setFileMode(QFileDialog::Directory);
      d.setOption(QFileDialog::ShowDirsOnly);
      break;
  }
  if (!defaultSuffix.isEmpty()) d.setDefaultSuffix(defaultSuffix);
  const QFileInfo info(start);
  if (what != TChoose::Folder && !start.isEmpty() && !info.isDir()) d.selectFile(info.fileName());
  // Room for the name, size, type and date columns.
  const QFontMetrics fm = d.fontMetrics();
  d.resize(d.sizeHint().expandedTo(QSize(fm.averageCharWidth() * 100, fm.lineSpacing() * 30)));
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
  return d.selectedFiles().front();
}

}  // namespace kestro
