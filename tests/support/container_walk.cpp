#include "tests/support/container_walk.h"

#include <set>
#include <vector>

#include "engine/container/single_file_system.h"

namespace kestro::test {
namespace {

// A damaged directory may list a folder inside itself, or many folders
// inside each other: each folder is walked once, and the walk stops after
// a budget of items, so that no input makes it exponential.
constexpr int64_t kItemBudget = 100000;
constexpr int kMaxDepth = 64;

struct TWalk {
  TVSingleFileSystem& fs;
  std::set<int32_t> visited;
  int64_t items = 0;

  int64_t Folder(const std::string& dir, int depth) {
    int64_t total = 0;
    if (depth > kMaxDepth) return 0;
    struct TEntry {
      std::string name;
      bool isDir;
      int32_t item;
    };
    std::vector<TEntry> entries;
    TVSFSSearchRec rec;
    for (int r = fs.FindFirst(dir + "*.*", kDirectoryAttribute, rec); r == 0 && items < kItemBudget;
         r = fs.FindNext(rec), ++items)
      entries.push_back({rec.name, (rec.attributes & kDirectoryAttribute) != 0, rec.Item()});
    fs.FindClose(rec);
    std::vector<char> buf(65536);
    for (const auto& [name, isDir, item] : entries) {
      if (isDir) {
        if (visited.insert(item).second) total += Folder(dir + name + "\\", depth + 1);
        continue;
      }
      const int32_t h = fs.FileOpen(dir + name, fmOpenRead);
      if (h < 0) continue;
      for (int64_t n; (n = fs.FileRead(h, buf.data(), int64_t(buf.size()))) > 0;) {
        total += n;
        if (n < int64_t(buf.size())) break;
      }
      fs.FileClose(h);
    }
    return total;
  }
};

}  // namespace

int64_t ReadWholeContainer(const std::string& path, const std::string& password, bool inMemory) {
  TVSingleFileSystem fs(path, -1, 8, 4096, password, inMemory,
                        inMemory ? uint16_t(fmCreate) : uint16_t(fmOpenRead | fmShareDenyNone));
  TWalk walk{fs, {}, 0};
  return walk.Folder("\\", 0);
}

}  // namespace kestro::test
