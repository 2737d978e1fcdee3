#include "engine/tables/blob_store.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include <zlib.h>

#include "engine/common/clock.h"
#include "engine/common/exception.h"
#include "engine/filestores/table_files.h"
#include "engine/tables/blob_directory_cache.h"
#include "engine/tables/ppmd_codec.h"
#include "engine/tables/write_log.h"

namespace kestro {
namespace {

constexpr size_t kFileHeaderSize = 24;
constexpr size_t kHeaderSize = 32;

template <typename T>
void Put(uint8_t*& out, T v) {
  std::memcpy(out, &v, sizeof v);
  out += sizeof v;
}

// Deflates at level 1 into `out`, resized to the stream.
template <typename Bytes>
void Deflate(const uint8_t* data, size_t size, Bytes& out) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Exception("vlCompressBuffer - zlib init error");
  out.resize(deflateBound(&z, uLong(size)));
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw Exception("vlCompressBuffer - zlib error");
}

// A zlib stream at level 1 deflated as `pieces` pieces packed side by
// side, as pigz does: each piece's window is primed with the 32 KiB before
// it and every piece but the last ends on a byte boundary, so the raw
// pieces join into one deflate stream any reader inflates as before.
// Pieces may be packed in any order, on any thread, at any time while the
// data stays the same.
template <typename Bytes>
class TPiecewiseDeflate {
 public:
  TPiecewiseDeflate(size_t size, size_t pieces)
      : size_(size), pieces_(pieces), packed_(pieces), sums_(pieces), ok_(pieces, 0) {}
  size_t Pieces() const { return pieces_; }
  size_t From(size_t k) const { return k * (size_ / pieces_); }
  size_t To(size_t k) const { return k + 1 == pieces_ ? size_ : From(k + 1); }

  // Deflates piece `k` of the data `source.Bytes(from, to, scratch)` gives
  // (in place or made in `scratch`), fed to deflate a chunk at a time (the
  // output is the same as in one call). A failure, even out of memory,
  // leaves the piece unpacked.
  template <typename Source>
  void Pack(const Source& source, size_t k) noexcept {
    try {
      PackOrThrow(source, k);
    } catch (...) {
      ok_[k] = 0;  // out of memory: the single stream is tried instead
    }
  }
  bool AllPacked() const { return std::find(ok_.begin(), ok_.end(), 0) == ok_.end(); }

  // The whole stream into `out`; AllPacked first.
  void Join(Bytes& out) const {
    size_t total = 2 + 4;
    for (const Bytes& p : packed_) total += p.size();
    out.resize(total);
    uint8_t* at = out.data();
    *at++ = 0x78;  // the header zlib writes for a 32 KiB window at level 1
    *at++ = 0x01;
    uLong sum = sums_[0];
    for (size_t i = 0; i < pieces_; ++i) {
      std::memcpy(at, packed_[i].data(), packed_[i].size());
      at += packed_[i].size();
      if (i > 0) sum = adler32_combine(sum, sums_[i], z_off_t(To(i) - From(i)));
    }
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = uint8_t(sum >> shift);
  }
  // The pieces' buffers, to be kept for the next stream.
  std::vector<Bytes>& Packed() { return packed_; }

 private:
  template <typename Source>
  void PackOrThrow(const Source& source, size_t k) {
    constexpr size_t kChunk = size_t(256) << 10;
    ok_[k] = 0;
    Bytes& dst = packed_[k];
    const bool last = k + 1 == pieces_;
    // Sized before the stream starts: a throw leaks nothing.
    dst.resize(deflateBound(nullptr, uLong(To(k) - From(k))) + 64);
    std::vector<uint8_t> scratch;
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    const size_t window = std::min<size_t>(From(k), 32768);
    if (window > 0)
      deflateSetDictionary(&z, source.Bytes(From(k) - window, From(k), scratch), uInt(window));
    z.next_out = dst.data();
    z.avail_out = uInt(dst.size());
    uLong sum = adler32(0, nullptr, 0);
    int rc = Z_OK;
    for (size_t at = From(k); at < To(k) && rc == Z_OK;) {
      const size_t end = std::min(To(k), at + kChunk);
      const uint8_t* bytes = source.Bytes(at, end, scratch);
      sum = adler32(sum, bytes, uInt(end - at));
      z.next_in = const_cast<Bytef*>(bytes);
      z.avail_in = uInt(end - at);
      const bool tail = end == To(k);
      rc = deflate(&z, !tail ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
      if (!tail && z.avail_in != 0) rc = Z_BUF_ERROR;
      at = end;
    }
    ok_[k] = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    dst.resize(z.total_out);
    deflateEnd(&z);
    sums_[k] = sum;
  }

  size_t size_, pieces_;
  std::vector<Bytes> packed_;
  std::vector<uLong> sums_;
  std::vector<char> ok_;
};

// Deflates the data of `source` in `pieces` pieces on as many threads
// into one zlib stream (TPiecewiseDeflate). `packed` keeps the pieces'
// buffers from one call to the next. False when a piece fails; then `out`
// is not set.
template <typename Source, typename Bytes>
bool DeflateSourceInPieces(const Source& source, size_t size, size_t pieces, Bytes& out,
                           std::vector<Bytes>& packed) {
  TPiecewiseDeflate<Bytes> deflate(size, pieces);
  for (size_t k = 0; k < std::min(packed.size(), pieces); ++k) deflate.Packed()[k].swap(packed[k]);
  std::vector<std::thread> threads;
  threads.reserve(pieces);  // only a thread's start can fail below
  size_t k = 1;
  try {
    for (; k < pieces; ++k) threads.emplace_back([&, k] { deflate.Pack(source, k); });
  } catch (const std::system_error&) {
    for (; k < pieces; ++k) deflate.Pack(source, k);  // no thread to be had: one after another
  }
  deflate.Pack(source, 0);
  for (std::thread& t : threads) t.join();
  const bool ok = deflate.AllPacked();
  if (ok) deflate.Join(out);
  packed.swap(deflate.Packed());
  return ok;
}

// Bytes [from, to) of a buffer, in place.
struct TBufferBytes {
  const uint8_t* data;
  const uint8_t* Bytes(size_t from, size_t /*to*/, std::vector<uint8_t>& /*scratch*/) const {
    return data + from;
  }
};

// One piece, or a piece that fails, gives the single stream of Deflate.
template <typename Bytes>
void DeflateInPieces(const uint8_t* data, size_t size, size_t pieces, Bytes& out,
                     std::vector<Bytes>& packed) {
  if (pieces < 2 || size < pieces * 2) return Deflate(data, size, out);
  if (!DeflateSourceInPieces(TBufferBytes{data}, size, pieces, out, packed))
    Deflate(data, size, out);
}

// Checks a directory image as its bytes stream by, in order (so that a
// copy's check and this one read it once): a header that holds, every
// entry's part list within the image, and the free list after the last part
// list. Only the first eight bytes of each entry (its run count and part
// list offset) are looked at.
class TDirectoryCheck {
 public:
  explicit TDirectoryCheck(size_t imageSize) : size_(imageSize) {}

  void Feed(const uint8_t* bytes, size_t count) {
    while (count > 0 && ok_) {
      if (pos_ < kFileHeaderSize) {
        const size_t take = std::min(count, kFileHeaderSize - pos_);
        std::memcpy(head_ + pos_, bytes, take);
        Advance(bytes, count, take);
        if (pos_ == kFileHeaderSize) ReadHeader();
        continue;
      }
      if (pos_ >= entriesEnd_) {  // part lists and the free list: checked at the end
        pos_ += count;
        return;
      }
      const size_t within = (pos_ - kFileHeaderSize) % kHeaderSize;
      if (within >= 8) {
        Advance(bytes, count, std::min(count, kHeaderSize - within));
        continue;
      }
      if (within == 0 && count >= 8) {  // whole entries in place
        for (; count >= 8 && pos_ < entriesEnd_ && ok_;
             Advance(bytes, count, std::min(count, kHeaderSize)))
          CheckEntry(bytes);
      } else {  // the start of an entry cut between two ranges
        const size_t take = std::min(count, 8 - within);
        std::memcpy(entry_ + within, bytes, take);
        Advance(bytes, count, take);
        if (within + take == 8) CheckEntry(entry_);
      }
    }
  }

  // Once every byte has been fed.
  bool Holds() const {
    if (!ok_ || pos_ != size_ || pos_ < kFileHeaderSize) return false;
    const size_t freeAt = entriesEnd_ + totalRuns_ * 8;
    return freeAt + size_t(freeRuns) * 8 <= size_;
  }
  size_t TotalRuns() const { return totalRuns_; }
  // A kept copy's header fed alone, with the total of its part lists that
  // the copy keeps beside it.
  bool HeadHolds(uint64_t totalRuns) {
    if (!ok_ || pos_ != kFileHeaderSize || entriesEnd_ > size_ ||
        totalRuns > (size_ - entriesEnd_) / 8)
      return false;
    totalRuns_ = size_t(totalRuns);
    const size_t freeAt = entriesEnd_ + totalRuns_ * 8;
    return size_t(freeRuns) <= (size_ - freeAt) / 8;
  }

  int32_t blockSize = 0, freeRuns = 0, fieldsPerRecord = 0, records = 0;
  TVellBlobStore::TShape Shape() const {
    return {blockSize, freeRuns, fieldsPerRecord, records, totalRuns_};
  }

 private:
  void Advance(const uint8_t*& bytes, size_t& count, size_t by) {
    bytes += by, count -= by, pos_ += by;
  }
  void ReadHeader() {
    std::memcpy(&blockSize, head_, 4);
    std::memcpy(&freeRuns, head_ + 4, 4);
    std::memcpy(&fieldsPerRecord, head_ + 8, 4);
    std::memcpy(&records, head_ + 12, 4);
    ok_ = blockSize > 0 && freeRuns >= 0 && fieldsPerRecord >= 0 && records >= 0 &&
          int64_t(kFileHeaderSize) + int64_t(records) * fieldsPerRecord * int64_t(kHeaderSize) <=
              int64_t(size_);
    entriesEnd_ = kFileHeaderSize + size_t(records) * size_t(fieldsPerRecord) * kHeaderSize;
  }
  void CheckEntry(const uint8_t* entry) {
    int32_t runCount = 0, offset = 0;
    std::memcpy(&runCount, entry, 4);
    std::memcpy(&offset, entry + 4, 4);
    ok_ = runCount >= 0 && offset >= 0 && size_t(offset) + size_t(runCount) * 8 <= size_;
    totalRuns_ += size_t(runCount);
  }

  size_t size_;
  size_t pos_ = 0, entriesEnd_ = 0, totalRuns_ = 0;
  bool ok_ = true;
  uint8_t head_[kFileHeaderSize] = {}, entry_[8] = {};
};

}  // namespace

// ---- compression ---------------------------------------------------------------------

std::vector<uint8_t> ZlibCompress(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  Deflate(data, size, out);
  return out;
}

std::vector<uint8_t> ZlibCompressInPieces(const uint8_t* data, size_t size, size_t pieces) {
  std::vector<uint8_t> out;
  std::vector<std::vector<uint8_t>> packed;
  DeflateInPieces(data, size, pieces, out, packed);
  return out;
}

bool ZlibDecompress(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
  out.assign(expected, 0);
  return ZlibDecompress(data, size, out.data(), expected);
}

bool ZlibDecompress(const uint8_t* data, size_t size, uint8_t* out, size_t expected) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  z.next_out = out;
  z.avail_out = uInt(expected);
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.total_out == expected;
  inflateEnd(&z);
  return ok;
}

std::vector<uint8_t> CompressBlob(const uint8_t* data, size_t size, TCompressionLevel level) {
  switch (level) {
    case clNone:
      return std::vector<uint8_t>(data, data + size);
    case clFastest:
      return ZlibCompress(data, size);
    case clDefault:
      return PpmdCompress(data, size, kPpmdDefault);
    case clMax:
      return PpmdCompress(data, size, kPpmdMax);
  }
  throw Exception("vlCompressBuffer - unknown compression level");
}

bool DecompressBlob(const uint8_t* data, size_t size, TCompressionLevel level, size_t plainSize,
                    std::vector<uint8_t>& out) {
  switch (level) {
    case clNone:
      if (size != plainSize) return false;
      out.assign(data, data + size);
      return true;
    case clFastest:
      return ZlibDecompress(data, size, plainSize, out);
    case clDefault:
      return PpmdDecompress(data, size, kPpmdDefault, plainSize, out);
    case clMax:
      return PpmdDecompress(data, size, kPpmdMax, plainSize, out);
  }
  return false;
}

// ---- directory -----------------------------------------------------------------------

void TVellBlobStore::Reset(int32_t blockSize, int32_t fieldsPerRecord) {
  blockSize_ = blockSize > 0 ? blockSize : 512;
  fieldsPerRecord_ = fieldsPerRecord;
  records_ = 0;
  blocks_ = 0;
  ++edits_;
  headers_.clear();
  runs_.clear();
  liveRuns_ = 0;
  free_.clear();
  image_ = TImage{};
  bif_ = nullptr;
  imageKey_.reset();
  parsed_ = 0;
  imageRuns_ = imageFreeRuns_ = 0;
}

size_t TVellBlobStore::EntryIndex(int32_t slot, int32_t blobField) const {
  const size_t i = size_t(slot) * size_t(fieldsPerRecord_) + size_t(blobField);
  if (slot < 0 || blobField < 0 || blobField >= fieldsPerRecord_ || slot >= records_)
    throw std::out_of_range("blob entry " + std::to_string(slot) + "/" + std::to_string(blobField));
  return i;
}

const TBLOBHeader& TVellBlobStore::Header(int32_t slot, int32_t blobField) const {
  Parse();
  return headers_[EntryIndex(slot, blobField)];
}

TBLOBHeader TVellBlobStore::Entry(int32_t slot, int32_t blobField) const {
  const size_t i = EntryIndex(slot, blobField);
  int32_t offset = 0;
  return image_ ? ImageEntry(i, offset) : headers_[i];
}

const std::vector<TBlobRun>& TVellBlobStore::FreeRuns() const {
  Parse();
  return free_;
}

TBLOBHeader& TVellBlobStore::At(int32_t slot, int32_t blobField) {
  Parse();
  ++edits_;
  return headers_[EntryIndex(slot, blobField)];
}

// The image Save writes: a header, every entry, every entry's runs in
// entry order, the free runs. Any byte range of it is made from the parsed
// entries; an entry's part-list offset comes from the runs before it,
// counted once per block of entries.
class TVellBlobStore::TImageSource {
 public:
  explicit TImageSource(const TVellBlobStore& store) : s_(store) {
    const int32_t m = store.RecordCount();
    uint8_t* h = header_;
    Put<int32_t>(h, store.blockSize_);
    Put<int32_t>(h, m > 0 ? int32_t(store.free_.size()) : 0);
    Put<int32_t>(h, store.fieldsPerRecord_);
    Put<int32_t>(h, m);
    Put<double>(h, kTableVersion);
    entries_ = m > 0 ? store.headers_.size() : 0;
    size_t runs = 0;
    runsBefore_.reserve(entries_ / kBlock + 1);
    for (size_t e = 0; e < entries_; ++e) {
      if (e % kBlock == 0) runsBefore_.push_back(runs);
      runs += size_t(store.headers_[e].runCount);
    }
    runsAt_ = kFileHeaderSize + entries_ * kHeaderSize;
    freeAt_ = runsAt_ + runs * 8;
    size_ = m > 0 ? freeAt_ + store.free_.size() * 8 : kFileHeaderSize;
  }
  size_t Size() const { return size_; }
  size_t Runs() const { return (freeAt_ - runsAt_) / 8; }

  // Bytes [from, to) of the image, made in `scratch` (a vector of bytes).
  template <typename Scratch>
  const uint8_t* Bytes(size_t from, size_t to, Scratch& scratch) const {
    scratch.resize(std::max(scratch.size(), to - from));
    uint8_t* out = scratch.data();
    size_t pos = from;
    // Copies the part of the unit of image bytes [at, at + n) in range.
    auto take = [&](const uint8_t* unit, size_t at, size_t n) {
      const size_t a = std::max(pos, at), b = std::min(to, at + n);
      std::memcpy(out + (a - from), unit + (a - at), b - a);
      pos = b;
    };
    if (pos < to && pos < kFileHeaderSize) take(header_, 0, kFileHeaderSize);
    if (pos < to && pos < runsAt_) {
      size_t e = (pos - kFileHeaderSize) / kHeaderSize;
      size_t runs = RunsBefore(e);
      uint8_t unit[kHeaderSize];
      for (; pos < to && e < entries_; ++e) {
        const TBLOBHeader& h = s_.headers_[e];
        uint8_t* u = unit;
        Put<int32_t>(u, h.runCount);
        Put<int32_t>(u, int32_t(runsAt_ + runs * 8));
        Put<int32_t>(u, h.storedSize);
        Put<int32_t>(u, h.plainSize);
        std::memcpy(u, h.check, 16);
        take(unit, kFileHeaderSize + e * kHeaderSize, kHeaderSize);
        runs += size_t(h.runCount);
      }
    }
    if (pos < to && pos < freeAt_) {
      // The entry holding run r: its block by the counts, then a walk.
      const size_t r = (pos - runsAt_) / 8;
      const size_t b = size_t(std::upper_bound(runsBefore_.begin(), runsBefore_.end(), r) -
                              runsBefore_.begin()) -
                       1;
      size_t e = b * kBlock, before = runsBefore_[b];
      while (before + size_t(s_.headers_[e].runCount) <= r)
        before += size_t(s_.headers_[e++].runCount);
      size_t k = r - before;
      uint8_t unit[8];
      for (; pos < to && e < entries_; ++e, k = 0) {
        const std::span<const TBlobRun> runs = s_.Runs(s_.headers_[e]);
        for (; k < runs.size() && pos < to; ++k) {
          uint8_t* u = unit;
          Put<int32_t>(u, runs[k].first);
          Put<int32_t>(u, runs[k].second);
          take(unit, runsAt_ + (before + k) * 8, 8);
        }
        before += runs.size();
      }
    }
    uint8_t unit[8];
    for (size_t f = pos < to ? (pos - freeAt_) / 8 : 0; pos < to && f < s_.free_.size(); ++f) {
      uint8_t* u = unit;
      Put<int32_t>(u, s_.free_[f].first);
      Put<int32_t>(u, s_.free_[f].second);
      take(unit, freeAt_ + f * 8, 8);
    }
    return scratch.data();
  }

 private:
  static constexpr size_t kBlock = 1024;
  size_t RunsBefore(size_t e) const {
    if (e >= entries_) return freeAt_ > runsAt_ ? (freeAt_ - runsAt_) / 8 : 0;
    size_t runs = runsBefore_[e / kBlock];
    for (size_t i = e - e % kBlock; i < e; ++i) runs += size_t(s_.headers_[i].runCount);
    return runs;
  }

  const TVellBlobStore& s_;
  uint8_t header_[kFileHeaderSize];
  size_t entries_ = 0, runsAt_ = 0, freeAt_ = 0, size_ = 0;
  std::vector<size_t> runsBefore_;  // at the first entry of each block
};

struct TVellBlobStore::TPackAhead {
  TPackAhead(const TVellBlobStore& store, size_t pieceBytes)
      : source(store),
        edits(store.edits_),
        deflate(source.Size(), std::max<size_t>(1, source.Size() / pieceBytes)) {}
  const TImageSource source;
  const uint64_t edits;
  TPiecewiseDeflate<std::vector<uint8_t, TUninitializedAllocator<uint8_t>>> deflate;
  size_t next = 0;  // the piece to pack next
};

bool TVellBlobStore::PackAhead(uint64_t deadline) const {
  // A few milliseconds of deflating each: a step never keeps input waiting.
  constexpr size_t kPieceBytes = size_t(2) << 20;
  if (ahead_ && ahead_->edits != edits_) ahead_.reset();
  if (!ahead_) {
    // A directory read in place has not changed since it was loaded.
    if (image_) return false;
    ahead_ = std::make_shared<TPackAhead>(*this, kPieceBytes);
    if (ahead_->source.Size() < 4 * kPieceBytes) {
      ahead_.reset();  // small: deflated in a moment by Save itself
      return false;
    }
  }
  TPackAhead& a = *ahead_;
  bool first = true;
  while (a.next < a.deflate.Pieces() && (std::exchange(first, false) || TickCount() < deadline))
    a.deflate.Pack(a.source, a.next++);
  return a.next < a.deflate.Pieces();
}

void TVellBlobStore::Save(TAbstractFile& bif) const {
  Parse();
  const TImageSource source(*this);
  const size_t size = source.Size();
  // A large directory is saved every second while records come in: its
  // pieces are deflated on the machine's other cores too.
  // (Asking for the cores reads a system file: a small directory, such as
  // every query result's, does not ask.)
  constexpr size_t kPieceBytes = size_t(4) << 20, kMostPieces = 8;
  size_t pieces = std::min(kMostPieces, size / kPieceBytes);
  if (pieces > 1) {
    static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    pieces = std::min(pieces, cores);
  }
  auto wholeImage = [&] { return source.Bytes(0, size, saveImage_); };
  const bool packedAhead = ahead_ && ahead_->edits == edits_ &&
                           ahead_->next == ahead_->deflate.Pieces() && ahead_->deflate.AllPacked();
  if (packedAhead) {
    ahead_->deflate.Join(savePacked_);
  } else if (size == kFileHeaderSize) {
    // A table without records (every new one, every query result) saves
    // the same few bytes each time: their stream is kept, not deflated
    // again (a deflate sets up a quarter megabyte of state first).
    const uint8_t* image = wholeImage();
    thread_local std::vector<uint8_t> lastImage, lastPacked;
    if (lastImage.size() != size || std::memcmp(lastImage.data(), image, size) != 0) {
      Deflate(image, size, lastPacked);
      lastImage.assign(image, image + size);
    }
    savePacked_.assign(lastPacked.begin(), lastPacked.end());
  } else if (pieces < 2 || !DeflateSourceInPieces(source, size, pieces, savePacked_, savePieces_)) {
    Deflate(wholeImage(), size, savePacked_);
  } else {
    decltype(saveImage_)().swap(saveImage_);  // a small image's buffer, not kept
  }
  ahead_.reset();
  savedEdits_ = edits_;
  savedImageSize_ = size;
  const int32_t length = int32_t(size);
  bif.SetSize(0);
  bif.Seek(0, 0);
  bif.WriteBuffer(&length, 4);
  bif.WriteBuffer(savePacked_.data(), int64_t(savePacked_.size()));
}

bool TVellBlobStore::Inflate(TAbstractFile& bif, TImage& image, TShape& shape,
                             std::optional<TBlobDirectoryCache::TKey>* key) {
  const int64_t size = bif.Size();
  if (size < 4 || size > (int64_t(1) << 31)) return false;
  const size_t packedSize = size_t(size - 4);
  // Tens of megabytes at a million records, filled once: in huge pages a
  // cold open takes a fault per 2 MiB instead of one per 4 KiB.
  auto adviseLarge = [](uint8_t* p, size_t bytes) {
    if (bytes >= 2 * kHugePageBytes) AdviseHugePages(p, bytes);
    return p;
  };
  std::unique_ptr<uint8_t[]> packed(adviseLarge(new uint8_t[packedSize], packedSize));
  int32_t length = 0;
  bif.Seek(0, 0);
  if (bif.Read(&length, 4) != 4 ||
      bif.Read(packed.get(), int64_t(packedSize)) != int64_t(packedSize))
    return false;
  // An image bigger than any stream could inflate to is damage.
  if (length < int32_t(kFileHeaderSize) || int64_t(length) > int64_t(packedSize) * 1100 + 64)
    return false;
  image = TImage{nullptr, nullptr, size_t(length)};
  if (key != nullptr && image.size >= TBlobDirectoryCache::kLeastImage &&
      !BlobDirectoryCacheFolder().empty()) {
    key->emplace(TBlobDirectoryCache::KeyOf(packed.get(), packedSize, image.size));
    // Only the copy's header is checked now; its pieces as they are read.
    if (auto copy = TBlobDirectoryCache::Find(**key)) {
      uint8_t head[kFileHeaderSize];
      TDirectoryCheck check(image.size);
      if (copy->Read(0, head, kFileHeaderSize)) {
        check.Feed(head, kFileHeaderSize);
        if (check.HeadHolds(copy->Note())) {
          image.copy = std::move(copy);
          shape = check.Shape();
          return true;
        }
        copy->Distrust();
      }
    }
  }
  std::unique_ptr<uint8_t[]> bytes(adviseLarge(new uint8_t[image.size], image.size));
  if (!ZlibDecompress(packed.get(), packedSize, bytes.get(), image.size)) return false;
  image.bytes = std::shared_ptr<const uint8_t>(bytes.release(), std::default_delete<uint8_t[]>());
  TDirectoryCheck check(image.size);
  check.Feed(image.bytes.get(), image.size);
  if (!check.Holds()) return false;
  shape = check.Shape();
  if (key != nullptr && *key) TBlobDirectoryCache::Keep(**key, image.bytes.get(), shape.totalRuns);
  return true;
}

bool TVellBlobStore::Load(TAbstractFile& bif, int64_t bdfSize, bool keepCopy) {
  Reset(blockSize_, fieldsPerRecord_);
  TImage image;
  TShape shape;
  std::optional<TBlobDirectoryCache::TKey> key;
  if (!Inflate(bif, image, shape, keepCopy ? &key : nullptr)) return false;
  blockSize_ = shape.blockSize;
  fieldsPerRecord_ = shape.fieldsPerRecord;
  records_ = shape.records;
  blocks_ = int32_t(bdfSize / blockSize_);
  image_ = std::move(image);
  bif_ = &bif;
  imageKey_ = key;
  parsed_ = 0;
  imageRuns_ = shape.totalRuns;
  imageFreeRuns_ = size_t(shape.freeRuns);
  return true;
}

void TVellBlobStore::InflateAgain() const {
  // Entries parsed so far came from pieces that checked: they stay.
  if (image_.copy) image_.copy->Distrust();
  TImage image;
  TShape shape;
  if (bif_ == nullptr || !Inflate(*bif_, image, shape, nullptr) || image.size != image_.size ||
      shape.blockSize != blockSize_ || shape.fieldsPerRecord != fieldsPerRecord_ ||
      shape.records != records_ || shape.totalRuns != imageRuns_ ||
      size_t(shape.freeRuns) != imageFreeRuns_)
    throw Exception("Error in TVellBlobStore - the blob directory is corrupted.");
  image_ = std::move(image);
  if (imageKey_) TBlobDirectoryCache::Keep(*imageKey_, image_.bytes.get(), shape.totalRuns);
}

bool TVellBlobStore::ImageRead(size_t pos, void* out, size_t count) const {
  if (pos > image_.size || count > image_.size - pos) return false;
  if (!image_.bytes && !image_.copy->Read(pos, out, count)) InflateAgain();
  if (image_.bytes && out != nullptr) std::memcpy(out, image_.bytes.get() + pos, count);
  return true;
}

void TVellBlobStore::KeepSavedCopy() const {
  // The copy is made from the entries: only while they are the ones saved.
  if (savedImageSize_ < TBlobDirectoryCache::kLeastImage || savePacked_.empty() ||
      savedEdits_ != edits_ || BlobDirectoryCacheFolder().empty())
    return;
  const TImageSource source(*this);
  if (source.Size() != savedImageSize_) return;
  TBlobDirectoryCache::Keep(
      TBlobDirectoryCache::KeyOf(savePacked_.data(), savePacked_.size(), savedImageSize_),
      [&](size_t from, size_t to, std::vector<uint8_t>& scratch) {
        return source.Bytes(from, to, scratch);
      },
      source.Runs());
}

TBLOBHeader TVellBlobStore::ImageEntry(size_t i, int32_t& offset) const {
  TBLOBHeader h;
  uint8_t entry[kHeaderSize] = {};
  for (int attempt = 0; attempt < 2; ++attempt) {
    ImageRead(kFileHeaderSize + i * kHeaderSize, entry, kHeaderSize);
    std::memcpy(&h.runCount, entry, 4);
    std::memcpy(&offset, entry + 4, 4);
    // An inflated image was checked whole at the load; a copy's entry
    // whose part list falls outside the image is damage.
    if (image_.bytes || (h.runCount >= 0 && offset >= 0 &&
                         uint64_t(offset) + uint64_t(h.runCount) * 8 <= image_.size))
      break;
    InflateAgain();
  }
  std::memcpy(&h.storedSize, entry + 8, 4);
  std::memcpy(&h.plainSize, entry + 12, 4);
  std::memcpy(h.check, entry + 16, 16);
  // Only the length and the text count; what follows them is not kept.
  h.check[0] = std::min<uint8_t>(h.check[0], 15);
  std::memset(h.check + 1 + h.check[0], 0, size_t(15 - h.check[0]));
  return h;
}

void TVellBlobStore::Parse() const {
  while (ParseSome(SIZE_MAX)) {
  }
}

bool TVellBlobStore::ParseSome(size_t count) const {
  if (!image_) return false;
  const size_t entries = size_t(records_) * size_t(fieldsPerRecord_);
  if (parsed_ == 0) {
    // Room for the records still to come: untouched, it costs no memory.
    headers_.reserve(entries + entries / 8 + 64);
    headers_.resize(entries);
    runs_.clear();
    runs_.reserve(imageRuns_);
  }
  // The image stays what reads use until its last entry is parsed: nothing
  // changes it meanwhile (every change parses the rest first).
  const size_t end = entries - parsed_ <= count ? entries : parsed_ + count;
  // A kept copy's entries are checked in one pass, not one by one.
  ImageRead(kFileHeaderSize + parsed_ * kHeaderSize, nullptr, (end - parsed_) * kHeaderSize);
  for (size_t& i = parsed_; i < end; ++i) {
    int32_t offset = 0;
    TBLOBHeader& h = headers_[i] = ImageEntry(i, offset);
    h.runsAt = uint32_t(runs_.size());
    size_t at = size_t(offset);
    for (int32_t p = 0; p < h.runCount; ++p) runs_.push_back(ImageRun(at));
  }
  if (parsed_ < entries) return true;
  if (runs_.size() != imageRuns_)
    throw Exception("Error in TVellBlobStore - the blob directory is corrupted.");
  liveRuns_ = runs_.size();
  size_t freeAt = kFileHeaderSize + entries * kHeaderSize + imageRuns_ * 8;
  free_.clear();
  free_.reserve(imageFreeRuns_);
  for (size_t f = 0; f < imageFreeRuns_; ++f) free_.push_back(ImageRun(freeAt));
  image_ = TImage{};
  parsed_ = 0;
  return false;
}

void TVellBlobStore::AppendRecord() {
  Parse();
  ++edits_;
  headers_.resize(headers_.size() + size_t(fieldsPerRecord_));
  ++records_;
}

void TVellBlobStore::DeleteRecord(int32_t slot) {
  Parse();
  ++edits_;
  const int32_t last = RecordCount() - 1;
  for (int32_t f = 0; f < fieldsPerRecord_; ++f) Free(slot, f);
  if (slot != last)
    for (int32_t f = 0; f < fieldsPerRecord_; ++f) At(slot, f) = At(last, f);
  headers_.resize(size_t(last) * size_t(fieldsPerRecord_));
  --records_;
}

void TVellBlobStore::Free(int32_t slot, int32_t blobField) {
  TBLOBHeader& h = At(slot, blobField);
  // Runs go to the end of the free list unchanged (neighbours not merged).
  const std::span<const TBlobRun> runs = Runs(h);
  free_.insert(free_.end(), runs.begin(), runs.end());
  liveRuns_ -= runs.size();
  h = TBLOBHeader{};
}

void TVellBlobStore::CompactRuns() {
  if (runs_.size() < 1024 || runs_.size() < 2 * liveRuns_) return;
  decltype(runs_) kept;
  kept.reserve(liveRuns_);
  for (TBLOBHeader& h : headers_) {
    const std::span<const TBlobRun> runs = Runs(h);
    h.runsAt = uint32_t(kept.size());
    kept.insert(kept.end(), runs.begin(), runs.end());
  }
  runs_ = std::move(kept);
}

void TVellBlobStore::Write(int32_t slot, int32_t blobField, std::vector<uint8_t> stored,
                           int32_t plainSize, std::string check, TvlBufferLogArray& log,
                           TAbstractFile* direct) {
  Parse();
  Free(slot, blobField);
  if (stored.empty()) return;
  CompactRuns();
  const int32_t storedSize = int32_t(stored.size());
  int32_t need = int32_t((stored.size() + size_t(blockSize_) - 1) / size_t(blockSize_));
  stored.resize(size_t(need) * size_t(blockSize_), 0);
  // The value's runs go to the end of the pool.
  const uint32_t runsAt = uint32_t(runs_.size());
  // Free runs, last first: whole runs while they fit, the last one split.
  while (need > 0 && !free_.empty()) {
    auto& run = free_.back();
    if (run.second <= need) {
      runs_.push_back(run);
      need -= run.second;
      free_.pop_back();
    } else {
      runs_.emplace_back(run.first, need);
      run.first += need;
      run.second -= need;
      need = 0;
    }
  }
  if (need > 0) {
    runs_.emplace_back(blocks_, need);
    blocks_ += need;
  }
  TBLOBHeader& h = At(slot, blobField);
  h.runsAt = runsAt;
  h.runCount = int32_t(runs_.size() - runsAt);
  liveRuns_ += size_t(h.runCount);
  size_t at = 0;
  for (const auto& [first, count] : Runs(h)) {
    const size_t bytes = size_t(count) * size_t(blockSize_);
    if (direct != nullptr) {
      direct->Seek(int64_t(first) * blockSize_, 0);
      const int64_t put = direct->Write(stored.data() + at, int64_t(bytes));
      if (put != int64_t(bytes))
        throw Exception("TvlBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                        std::to_string(put) + ", bc = " + std::to_string(bytes));
    } else {
      log.QueueBlob(
          int64_t(first) * blockSize_,
          std::vector<uint8_t>(stored.begin() + long(at), stored.begin() + long(at + bytes)));
    }
    at += bytes;
  }
  h.storedSize = storedSize;
  h.plainSize = plainSize;
  h.check[0] = uint8_t(std::min<size_t>(check.size(), 15));
  std::memcpy(h.check + 1, check.data(), h.check[0]);
}

template <typename Bytes>
void TVellBlobStore::ReadStoredInto(int32_t slot, int32_t blobField, TAbstractFile& bdf,
                                    Bytes& out) const {
  const size_t i = EntryIndex(slot, blobField);
  int32_t offset = 0;
  const TBLOBHeader h = image_ ? ImageEntry(i, offset) : headers_[i];
  // The value's own bytes, not the unused rest of its last block.
  const int64_t want = h.storedSize < 0 ? INT64_MAX : h.storedSize;
  for (int32_t p = 0; p < h.runCount; ++p) {
    int32_t first = 0, count = 0;
    if (image_) {
      size_t at = size_t(offset) + size_t(p) * 8;
      std::tie(first, count) = ImageRun(at);
    } else {
      std::tie(first, count) = runs_[h.runsAt + size_t(p)];
    }
    if (int64_t(out.size()) >= want) break;
    if (first < 0 || count < 0 || int64_t(first) + count > blocks_) break;
    const int64_t bytes = std::min(int64_t(count) * blockSize_, want - int64_t(out.size()));
    const size_t at = out.size();
    out.resize(at + size_t(bytes));
    bdf.Seek(int64_t(first) * blockSize_, 0);
    if (bdf.Read(reinterpret_cast<uint8_t*>(out.data()) + at, bytes) != bytes) break;
  }
}

void TVellBlobStore::Prefetch(TPrefetch stage, int32_t slot, int32_t blobField,
                              TAbstractFile& bdf) const {
  if (slot < 0 || slot >= records_ || blobField < 0 || blobField >= fieldsPerRecord_) return;
  const size_t i = size_t(slot) * size_t(fieldsPerRecord_) + size_t(blobField);
  // A kept copy's pieces are read when wanted: a prefetch would be the read.
  if (image_.copy) return;
  const uint8_t* image = image_.bytes.get();
  const size_t entryAt = kFileHeaderSize + i * kHeaderSize;
  if (image != nullptr && entryAt + kHeaderSize > image_.size) return;
  if (stage == pfEntry) {
    __builtin_prefetch(image != nullptr ? static_cast<const void*>(image + entryAt) : &headers_[i]);
    return;
  }
  int32_t runsAt = 0;
  TBLOBHeader h;
  if (image != nullptr)
    h = ImageEntry(i, runsAt);
  else
    h = headers_[i];
  if (h.runCount <= 0) return;
  // The offset comes from the file: looked at before it makes a pointer.
  if (image != nullptr ? runsAt < 0 || size_t(runsAt) + 8 > image_.size : h.runsAt >= runs_.size())
    return;
  if (stage == pfRuns) {
    __builtin_prefetch(image != nullptr ? static_cast<const void*>(image + runsAt)
                                        : static_cast<const void*>(runs_.data() + h.runsAt));
    return;
  }
  int32_t first = 0, count = 0;
  if (image != nullptr) {
    std::memcpy(&first, image + runsAt, 4);
    std::memcpy(&count, image + runsAt + 4, 4);
  } else {
    std::tie(first, count) = runs_[h.runsAt];
  }
  if (first < 0 || count <= 0 || int64_t(first) + count > blocks_) return;
  bdf.Prefetch(int64_t(first) * blockSize_,
               std::min<int64_t>(int64_t(count) * blockSize_, std::max(h.storedSize, 1)));
}

std::vector<uint8_t> TVellBlobStore::ReadStored(int32_t slot, int32_t blobField,
                                                TAbstractFile& bdf) const {
  std::vector<uint8_t> out;
  ReadStored(slot, blobField, bdf, out);
  return out;
}

void TVellBlobStore::ReadStored(int32_t slot, int32_t blobField, TAbstractFile& bdf,
                                std::string& out) const {
  out.clear();
  ReadStoredInto(slot, blobField, bdf, out);
}

void TVellBlobStore::ReadStored(int32_t slot, int32_t blobField, TAbstractFile& bdf,
                                std::vector<uint8_t>& out) const {
  out.clear();
  ReadStoredInto(slot, blobField, bdf, out);
}

}  // namespace kestro
