// Replays every file of a corpus directory through the fuzz target, so the
// inputs that fuzzing found stay regression tests under any compiler.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_address.h"
#include "fuzz/fuzz_bookmarks.h"
#include "fuzz/fuzz_container.h"
#include "fuzz/fuzz_expression.h"
#include "fuzz/fuzz_ppmd.h"
#include "fuzz/fuzz_shortcut.h"
#include "fuzz/fuzz_sql.h"
#include "fuzz/fuzz_sync.h"

int main(int argc, char** argv) {
  // The keys are the names accepted as the first argument; a new target needs an entry here and
  // its name in the usage text.
  static const std::map<std::string, int (*)(const uint8_t*, size_t)> targets = {
      {"expression", FuzzExpression},
      {"container", FuzzContainer},
      {"sql", FuzzSql},
      {"bookmarks", FuzzBookmarks},
      {"shortcut", FuzzShortcut},
      {"address", FuzzAddress},
      {"sync", FuzzSync},
      {"ppmd", FuzzPpmd},
  };
  // A wrong number of arguments is treated like an unknown name, so argv[1] is read only when it
  // is there.
  const auto target = argc == 3 ? targets.find(argv[1]) : targets.end();
  if (target == targets.end()) {
    std::fprintf(
        stderr,
        "usage: %s expression|container|sql|bookmarks|shortcut|address|sync|ppmd CORPUS_DIR\n",
        argv[0]);
    return 2;
  }
  int (*run)(const uint8_t*, size_t) = target->second;
  // The paths are collected before the first run, so the walk is over before a target touches the
  // disk.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[2]))
    if (entry.is_regular_file()) files.push_back(entry.path());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The result is not looked at: a finding aborts the process, so the count below is printed
    // only if no input did.
    run(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  std::printf("replayed %zu inputs\n", files.size());
  // An empty corpus counts as a failure, so a wrong directory does not pass for a good run.
  return files.empty() ? 1 : 0;
}
