// kestro-gui: the Kestro organizer's desktop program.
#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

#include "engine/common/allocator_policy.h"
#include "engine/common/locale.h"
#include "engine/tables/blob_directory_cache.h"

#include "gui/icons.h"
#include "gui/main_window.h"
#include "gui/single_instance.h"
#include "platform/settings_store.h"

int main(int argc, char** argv) {
  // Answered before any window system is needed.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kestro-gui %s\n", kestro::kProgramVersion);
    return 0;
  }
  kestro::KeepFreedMemoryForReuse();
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Quorvel Lab");
  QApplication::setApplicationName("Kestro");
  QApplication::setDesktopFileName("kestro-gui");
  QApplication::setWindowIcon(kestro::AppIcon());
  kestro::TVellLocale::SetCurrent(kestro::TVellLocale::FromSystem());
  kestro::SetBlobDirectoryCacheFolder(kestro::DefaultBlobDirectoryCacheFolder());
  QStringList args = app.arguments().mid(1);
  // Made absolute here, because the running window that may receive the path can have another
  // working folder.
  if (!args.isEmpty()) args.front() = QFileInfo(args.front()).absoluteFilePath();
  kestro::TSingleInstance instance;
  // Tried before the main window is made, so a start that hands its files over builds no window
  // and opens no database.
  if (instance.HandOver(args)) return 0;  // the running window takes over
  kestro::TMainWindow window;
  // The callback refers to the window, so listening begins after the window exists.
  instance.Listen([&](const QStringList& more) { window.OpenFromAnotherStart(more); });
  std::vector<std::string> files;
  for (const QString& a : args) files.push_back(a.toStdString());
  window.Start(files);
  const int status = app.exec();
  // A window that did not close cleanly turns the exit status into 1, whatever the event loop
  // returned.
  return window.ClosedCleanly() ? status : 1;
}
