/*
 * Turns the text of an engine error into one plain sentence for the user. Known phrases are looked
 * for first, anywhere in the message, and the earliest entry in the table wins. Only then does the
 * start of the message count: a storage class name there means a damaged file. A message that
 * opens with TVSFS and also holds "Cannot read" therefore gets the reading sentence, not the
 * damage one. With no match the result is empty. The function keeps no state between calls.
 */
#include "organizer/failure_summary.h"

#include <array>
#include <utility>

namespace kestro {

namespace {

constexpr const char* kDamaged = "The database file is damaged and cannot be opened.";

// A text shorter than the prefix is simply unequal, since substr stops at its end.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string FailureSummary(std::string_view message) {
  // Checked in order: the first match speaks for the message.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kByText{{
      {"Invalid password or corrupted database file",
       "The password is wrong, or the database file is damaged."},
      {"has corrupted header", "The file is not a Kestro database, or it is damaged."},
      {"OpenTable - table", "The file is not a Kestro database: its tables are missing."},
      {"No space left on device", "The disk is full: the change was not written."},
      {"Permission denied", "The file or its folder may not be used: permission denied."},
      {"Read-only file system", "The file lies on a disk that can only be read."},
      {"Cannot write", "The database could not be written."},
      {"Cannot read", "The database file could not be read."},
  }};
  for (const auto& [text, summary] : kByText)
    if (message.find(text) != std::string_view::npos) return std::string(summary);
  // The storage layers name their class and operation: a failure there is
  // a file that does not hold what its own structures say.
  static constexpr std::array<std::string_view, 9> kStorageLayers{"TUserFilePageMapManager",
                                                                  "TFreeSpaceManager",
                                                                  "TDIRManager",
                                                                  "TDIRArray",
                                                                  "TPageFileManager",
                                                                  "TVSFS",
                                                                  "TAbstractFile",
                                                                  "TVSFSHugeFile",
                                                                  "TPFSManager"};
  // Only the beginning counts, so a layer's name quoted further on in a message does not make it a
  // damaged file.
  for (std::string_view layer : kStorageLayers)
    if (StartsWith(message, layer)) return kDamaged;
  return {};
}

}  // namespace kestro
