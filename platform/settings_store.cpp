/*
 * Stores integer and string settings through QSettings and works out the default places for the
 * program's files. Reads and writes alike turn the registry-style key into a group and append the
 * value's name, so a value is found again only if both sides map the key the same way. The folder
 * functions are independent of the store.
 */
#include "platform/settings_store.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace kestro {

TQtSettingsStore::TQtSettingsStore(const std::string& file)
    : settings_(file.empty() ? std::make_unique<QSettings>("Quorvel Lab", "Kestro")
                             : std::make_unique<QSettings>(QString::fromStdString(file),
                                                           QSettings::IniFormat)) {}

// Defined here, where QSettings is a complete type; the header only declares it, and unique_ptr
// could not delete it there.
TQtSettingsStore::~TQtSettingsStore() = default;

// "\Software\Quorvel Lab\KestroAddDb" loses its first two parts and gives "KestroAddDb";
// "Software\Kestro\TFPrefs" gives "TFPrefs".
std::string TQtSettingsStore::GroupOf(const std::string& key) {
  QStringList parts =
      QString::fromStdString(key).split(QRegularExpression("[\\\\/]"), Qt::SkipEmptyParts);
  if (!parts.isEmpty() && parts.front().compare("Software", Qt::CaseInsensitive) == 0)
    parts.removeFirst();
  // The size tests here and below keep the last part, so a key ending in "Kestro" still names the
  // group "Kestro" and not an empty one.
  if (parts.size() > 1 && parts.front() == "Quorvel Lab") parts.removeFirst();
  // "Software\<program>\TFPrefs": the program's own key is the file itself.
  if (parts.size() > 1 && parts.front().compare("Kestro", Qt::CaseInsensitive) == 0)
    parts.removeFirst();
  return parts.join('/').toStdString();
}

// The key plays no part, since groups need no opening: the answer is about the whole store, and is
// false after an access or format error or when it cannot be written.
bool TQtSettingsStore::OpenKey(const std::string&) {
  return settings_->status() == QSettings::NoError && settings_->isWritable();
}

// A missing value and one that is no integer, such as "abc", both give nullopt.
std::optional<int32_t> TQtSettingsStore::ReadInteger(const std::string& key,
                                                     const std::string& name) {
  const QString path = QString::fromStdString(GroupOf(key) + "/" + name);
  if (!settings_->contains(path)) return std::nullopt;
  bool ok = false;
  const int value = settings_->value(path).toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// A stored empty string comes back as an empty string; nullopt means that the name is absent.
std::optional<std::string> TQtSettingsStore::ReadString(const std::string& key,
                                                        const std::string& name) {
  const QString path = QString::fromStdString(GroupOf(key) + "/" + name);
  if (!settings_->contains(path)) return std::nullopt;
  return settings_->value(path).toString().toStdString();
}

void TQtSettingsStore::WriteInteger(const std::string& key, const std::string& name,
                                    int32_t value) {
  settings_->setValue(QString::fromStdString(GroupOf(key) + "/" + name), value);
}

void TQtSettingsStore::WriteString(const std::string& key, const std::string& name,
                                   const std::string& value) {
  settings_->setValue(QString::fromStdString(GroupOf(key) + "/" + name),
                      QString::fromStdString(value));
}

// Besides writing out pending changes, this takes in those other processes have made to the file.
void TQtSettingsStore::Sync() { settings_->sync(); }

std::string DefaultDatabaseFile() {
  const QString dir =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Quorvel Lab/Kestro";
  // Makes missing parent folders too, and does nothing when the folder exists.
  QDir().mkpath(dir);
  return (dir + "/Kestro.kvb").toStdString();
}

// Only the path is built; unlike the database's folder, this one is not made here.
std::string DefaultSyncStateFolder() {
  return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
          "/Quorvel Lab/Kestro/sync")
      .toStdString();
}

std::string DefaultBlobDirectoryCacheFolder() {
  return (QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
          "/Quorvel Lab/Kestro/blob-directories")
      .toStdString();
}

}  // namespace kestro
