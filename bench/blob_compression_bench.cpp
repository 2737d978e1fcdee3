// Blob compression levels on text: bits per byte, compression and
// decompression speed, and the peak memory each adds, for memos of a few
// sizes cut from English text (the licence texts every Debian system has,
// or the files given).
//
//   bench_blob_compression [text files...]   (default: /usr/share/common-licenses/*)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/tables/blob_store.h"

namespace {

using namespace kestro;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

Bytes ReadTexts(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  if (files.empty())
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses"))
      if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  Bytes text;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    text.insert(text.end(), std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

// Resident memory in KiB: the peak so far, and now.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

struct TFigures {
  double bitsPerByte, packMBs, unpackMBs, peakMB;
};

TFigures Measure(const std::vector<Bytes>& memos, TCompressionLevel level) {
  size_t plain = 0, stored = 0;
  std::vector<Bytes> packed;
  auto t0 = Clock::now();
  for (const Bytes& m : memos) {
    packed.push_back(CompressBlob(m.data(), m.size(), level));
    plain += m.size();
    stored += packed.back().size();
  }
  const double pack = std::chrono::duration<double>(Clock::now() - t0).count();
  t0 = Clock::now();
  Bytes out;
  for (size_t i = 0; i < memos.size(); ++i)
    if (!DecompressBlob(packed[i].data(), packed[i].size(), level, memos[i].size(), out) ||
        out != memos[i]) {
      std::fprintf(stderr, "level %d read back differently\n", int(level));
      std::exit(1);
    }
  const double unpack = std::chrono::duration<double>(Clock::now() - t0).count();

  // The memory one value's round trip adds at its peak, buffers included,
  // measured in a fresh process: this one's allocator keeps pages around.
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  if (fork() == 0) {
    const long base = StatusKb("VmRSS:");
    const Bytes one = CompressBlob(memos[0].data(), memos[0].size(), level);
    Bytes back;
    DecompressBlob(one.data(), one.size(), level, memos[0].size(), back);
    const long grown = StatusKb("VmHWM:") - base;
    if (write(fds[1], &grown, sizeof grown) != sizeof grown) _exit(1);
    _exit(0);
  }
  long peak = 0;
  if (read(fds[0], &peak, sizeof peak) != sizeof peak) std::exit(1);
  close(fds[0]);
  close(fds[1]);
  wait(nullptr);
  return {8.0 * double(stored) / double(plain), double(plain) / 1048576.0 / pack,
          double(plain) / 1048576.0 / unpack, double(peak) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  const Bytes text = ReadTexts(argc, argv);
  if (text.size() < 65536) {
    std::fprintf(stderr, "need at least 64 KiB of text, got %zu bytes\n", text.size());
    return 1;
  }
  std::printf("%zu bytes of text\n\n", text.size());
  std::printf("%-9s %-8s %9s %12s %14s %12s\n", "memo", "level", "bits/byte", "pack MB/s",
              "unpack MB/s", "peak MB");  // peak: one value
  for (const size_t size : {size_t(4096), size_t(65536), text.size()}) {
    std::vector<Bytes> memos;
    for (size_t at = 0; at + size <= text.size(); at += size)
      memos.emplace_back(text.begin() + std::ptrdiff_t(at),
                         text.begin() + std::ptrdiff_t(at + size));
    // Enough rounds of the small memos for a steady figure.
    const size_t rounds = std::max<size_t>(1, (4u << 20) / text.size());
    std::vector<Bytes> all;
    for (size_t r = 0; r < rounds; ++r) all.insert(all.end(), memos.begin(), memos.end());
    for (const auto& [level, name] : {std::pair{clFastest, "zlib 1"},
                                      std::pair{clDefault, "ppmd 2"}, std::pair{clMax, "ppmd 3"}}) {
      const TFigures f = Measure(all, level);
      std::printf("%-9s %-8s %9.3f %12.1f %14.1f %12.1f\n",
                  size == text.size() ? "all" : (std::to_string(size / 1024) + " KiB").c_str(),
                  name, f.bitsPerByte, f.packMBs, f.unpackMBs, f.peakMB);
    }
  }
  return 0;
}
