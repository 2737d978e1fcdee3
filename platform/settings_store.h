// The per-user settings of the desktop program and the command line, kept
// by QSettings in the XDG configuration ("~/.config/Quorvel Lab/Kestro.conf").
// The registry keys the organizer names map onto groups of that file:
// "\Software\Quorvel Lab\Kestro" is the group "Kestro", "...\KestroAddDb"
// the group "KestroAddDb", "Software\Kestro\TFPrefs" the group "TFPrefs".
#pragma once

#include <memory>
#include <string>

#include "organizer/ports.h"

class QSettings;

namespace kestro {

class TQtSettingsStore : public TSettingsStore {
 public:
  // `file` empty: the user's configuration file.
  explicit TQtSettingsStore(const std::string& file = {});
  ~TQtSettingsStore() override;

  bool OpenKey(const std::string& key) override;
  std::optional<int32_t> ReadInteger(const std::string& key, const std::string& name) override;
  std::optional<std::string> ReadString(const std::string& key, const std::string& name) override;
  void WriteInteger(const std::string& key, const std::string& name, int32_t value) override;
  void WriteString(const std::string& key, const std::string& name,
                   const std::string& value) override;
  void Sync();
  QSettings& Settings() { return *settings_; }

  // The group a registry key maps to ("Kestro" for "\Software\Quorvel Lab\Kestro").
  static std::string GroupOf(const std::string& key);

 private:
  std::unique_ptr<QSettings> settings_;
};

// A store that reads another and writes nothing: the command line reads
// the desktop program's choice of file and leaves its settings alone.
class TReadOnlySettingsStore : public TSettingsStore {
 public:
  explicit TReadOnlySettingsStore(TSettingsStore& inner) : inner_(inner) {}
  bool OpenKey(const std::string& key) override { return inner_.OpenKey(key); }
  std::optional<int32_t> ReadInteger(const std::string& key, const std::string& name) override {
    return inner_.ReadInteger(key, name);
  }
  std::optional<std::string> ReadString(const std::string& key, const std::string& name) override {
    return inner_.ReadString(key, name);
  }
  void WriteInteger(const std::string&, const std::string&, int32_t) override {}
  void WriteString(const std::string&, const std::string&, const std::string&) override {}

 private:
  TSettingsStore& inner_;
};

// Where the organizer keeps its database when no setting names one:
// "$XDG_DATA_HOME/Quorvel Lab/Kestro/Kestro.kvb" (the folder is made).
std::string DefaultDatabaseFile();

// Where synchronisation keeps each database's remote and the state of its
// last synchronisation: "$XDG_DATA_HOME/Quorvel Lab/Kestro/sync".
std::string DefaultSyncStateFolder();

// Where the engine keeps copies of large blob directories, outside the
// databases: "$XDG_CACHE_HOME/Quorvel Lab/Kestro/blob-directories".
std::string DefaultBlobDirectoryCacheFolder();

}  // namespace kestro
