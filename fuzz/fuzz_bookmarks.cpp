/*
 * Parses the input, writes the result and parses that, then flattens both trees with Describe and
 * aborts when the two texts differ. The first parse sets the standard: whatever it drops or
 * repairs in the input is no finding.
 */
#include "fuzz/fuzz_bookmarks.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/browser_bookmarks.h"

using namespace kestro;

namespace {

// Everything of a folder that a file carries, as text.
void Describe(const TBrowserFolder& f, std::string& out) {
  // Without the separators a title "ab" with comment "c" would look the same as "a" with "bc".
  out += f.title + "\x01" + f.comment + "{";
  for (const TBrowserLink& l : f.links)
    out += l.title + "\x01" + l.url + "\x01" + l.comment + "\x01" + std::to_string(l.addDate) +
           "\x01" + std::to_string(l.lastVisit) + "\x02";
  // Subfolders follow all the links, so how the two were interleaved is not compared.
  for (const TBrowserFolder& sub : f.folders) Describe(sub, out);
  out += "}";
}

}  // namespace

int FuzzBookmarks(const uint8_t* data, size_t size) {
  const TBrowserBookmarks first =
      ParseBrowserBookmarks(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string written = WriteBrowserBookmarks(first);
  const TBrowserBookmarks second = ParseBrowserBookmarks(written);
  std::string a, b;
  Describe(first.root, a);
  Describe(second.root, b);
  if (a != b) {
    std::fprintf(stderr, "the written file reads back otherwise:\n%s\n---\n%s\n", a.c_str(),
                 b.c_str());
    std::abort();
  }
  return 0;
}
