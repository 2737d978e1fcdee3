/*
 * Re-encrypts a container by copying its whole tree, file by file, into a temporary container and
 * renaming that over the old one. The source is opened read-only and denies writers, and the copy
 * takes its page geometry from the source header. Both file systems are gone before the
 * temporary's journal is removed and the replacement committed; on an error the journal is removed
 * and the exception passes on.
 */
#include "engine/container/recode.h"

#include <set>
#include <vector>

#include "engine/common/exception.h"
#include "engine/common/file_replacement.h"
#include "engine/common/os_files.h"
#include "engine/container/journal.h"
#include "engine/container/page_file.h"
#include "engine/container/single_file_system.h"

namespace kestro {
namespace {

constexpr int32_t kDirectoryAttribute = 0x10;

// Copies the files and folders below `folder` ("" for the root). A damaged
// directory may list a folder inside itself: each folder is copied once.
void CopyTree(TVSingleFileSystem& from, TVSingleFileSystem& to, const std::string& folder,
              std::set<int32_t>& copied) {
  struct TEntry {
    std::string name;
    bool directory;
    int32_t item;
  };
  TVSFSSearchRec rec;
  std::vector<TEntry> entries;
  for (int r = from.FindFirst(folder + "\\*.*", kDirectoryAttribute, rec); r == 0;
       r = from.FindNext(rec))
    if (rec.name != "." && rec.name != "..")
      entries.push_back({rec.name, (rec.attributes & kDirectoryAttribute) != 0, rec.Item()});
  from.FindClose(rec);
  std::vector<char> chunk(1 << 16);
  for (const auto& [name, directory, item] : entries) {
    const std::string path = folder + "\\" + name;
    if (directory) {
      // Keyed by item number, not path, so a folder that lists itself ends the recursion instead
      // of running without end.
      if (!copied.insert(item).second) continue;
      if (!to.CreateDir(path)) throw Exception("Cannot create folder \"" + path + "\"");
      CopyTree(from, to, path, copied);
      continue;
    }
    const int32_t in = from.FileOpen(path, fmOpenRead);
    if (in < 0) throw Exception("Cannot open file \"" + path + "\"");
    const int32_t out = to.FileOpen(path, fmCreate);
    if (out < 0) {
      from.FileClose(in);
      throw Exception("Cannot create file \"" + path + "\"");
    }
    int64_t done = 0;
    for (int64_t n; (n = from.FileRead(in, chunk.data(), int64_t(chunk.size()))) > 0; done += n)
      if (to.FileWrite(out, chunk.data(), n) != n) {
        from.FileClose(in), to.FileClose(out);
        throw Exception("Cannot write file \"" + path + "\"");
      }
    // FileRead returns less on failure just as at the end of the file, so only the byte count
    // against the stored size tells a damaged file from a complete one.
    const bool whole = done == from.FileSize(in);
    from.FileClose(in);
    to.FileClose(out);
    if (!whole) throw Exception("Cannot read file \"" + path + "\"");
  }
}

}  // namespace

void RecodeContainer(const std::string& fileName, const std::string& oldPassword,
                     const std::string& newPassword) {
  TFileReplacement replacement(fileName);
  const std::string& temp = replacement.HandOver();
  try {
    TVSingleFileSystem source(replacement.FinalTarget(), -1, 1, kMinPageSize, oldPassword, false,
                              fmOpenRead | fmShareDenyWrite);
    const TContainerHeader& h = source.PageFile().Header();
    TVSingleFileSystem target(temp, -1, h.extentPageCount, h.pageSize, newPassword, false,
                              fmCreate);
    std::set<int32_t> copied;
    CopyTree(source, target, "", copied);
    // Raises if the copy cannot be written out; the destructor would swallow that error and let
    // the commit go ahead.
    target.Flush();
  } catch (...) {
    // The temporary's journal is as much this call's as the temporary.
    TOsFiles::Current().Unlink(JournalPathOf(temp));
    throw;
  }
  TOsFiles::Current().Unlink(JournalPathOf(temp));
  replacement.Commit();
}

}  // namespace kestro
