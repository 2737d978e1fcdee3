#include "engine/container/recode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "engine/common/exception.h"
#include "engine/container/page_file.h"
#include "engine/container/single_file_system.h"

namespace kestro {
namespace {

constexpr int32_t kDirectoryAttribute = 0x10;

void SyncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Copies the files and folders below `folder` ("" for the root).
void CopyTree(TVSingleFileSystem& from, TVSingleFileSystem& to, const std::string& folder) {
  TVSFSSearchRec rec;
  std::vector<std::pair<std::string, bool>> entries;
  for (int r = from.FindFirst(folder + "\\*.*", kDirectoryAttribute, rec); r == 0;
       r = from.FindNext(rec))
    if (rec.name != "." && rec.name != "..")
      entries.emplace_back(rec.name, (rec.attributes & kDirectoryAttribute) != 0);
  from.FindClose(rec);
  std::vector<char> chunk(1 << 16);
  for (const auto& [name, directory] : entries) {
    const std::string path = folder + "\\" + name;
    if (directory) {
      if (!to.CreateDir(path)) throw Exception("Cannot create folder \"" + path + "\"");
      CopyTree(from, to, path);
      continue;
    }
    const int32_t in = from.FileOpen(path, fmOpenRead);
    if (in < 0) throw Exception("Cannot open file \"" + path + "\"");
    const int32_t out = to.FileOpen(path, fmCreate);
    if (out < 0) {
      from.FileClose(in);
      throw Exception("Cannot create file \"" + path + "\"");
    }
    int64_t copied = 0;
    for (int64_t n; (n = from.FileRead(in, chunk.data(), int64_t(chunk.size()))) > 0; copied += n)
      if (to.FileWrite(out, chunk.data(), n) != n) {
        from.FileClose(in), to.FileClose(out);
        throw Exception("Cannot write file \"" + path + "\"");
      }
    const bool whole = copied == from.FileSize(in);
    from.FileClose(in);
    to.FileClose(out);
    if (!whole) throw Exception("Cannot read file \"" + path + "\"");
  }
}

}  // namespace

void RecodeContainer(const std::string& fileName, const std::string& oldPassword,
                     const std::string& newPassword) {
  const std::string temp = fileName + ".recode";
  try {
    {
      TVSingleFileSystem source(fileName, -1, 1, kMinPageSize, oldPassword, false,
                                fmOpenRead | fmShareDenyWrite);
      const TContainerHeader& h = source.PageFile().Header();
      TVSingleFileSystem target(temp, -1, h.extentPageCount, h.pageSize, newPassword, false,
                                fmCreate);
      CopyTree(source, target, "");
      target.Flush();
    }
    SyncPath(temp);
    if (std::rename(temp.c_str(), fileName.c_str()) != 0)
      throw Exception("Cannot replace \"" + fileName + "\"");
    SyncPath(FolderOf(fileName));
  } catch (...) {
    std::remove(temp.c_str());
    throw;
  }
}

}  // namespace kestro
