/*
 * Takes a mode from the low two bits of the first byte and a level from the next bit, then either
 * decodes the rest as it is or codes it and demands the same bytes back. Modes 0 and 1 go through
 * the blob functions, modes 2 and 3 drive a TPpmdModel directly. A broken expectation ends in
 * Fail, which aborts.
 */
#include "fuzz/fuzz_ppmd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/tables/blob_store.h"
#include "engine/tables/ppmd_model.h"

namespace {

using kestro::TPpmdModel;

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The most symbols a small model reads: runs code to a fraction of a bit.
constexpr size_t kMaxSymbols = 1 << 20;

}  // namespace

int FuzzPpmd(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const unsigned mode = data[0] & 3;
  const auto level = (data[0] & 4) != 0 ? kestro::clMax : kestro::clDefault;
  if (mode == 0) {
    if (size < 5) return 0;
    // The size is little-endian, so bytes 00 01 00 ask for 256; the largest is 16777215.
    const uint32_t plain = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16;
    std::vector<uint8_t> out;
    if (kestro::DecompressBlob(data + 4, size - 4, level, plain, out) && out.size() != plain)
      Fail("read as a value of another size");
    return 0;
  }
  if (mode == 1) {
    const std::vector<uint8_t> stored = kestro::CompressBlob(data + 1, size - 1, level);
    std::vector<uint8_t> out;
    if (!kestro::DecompressBlob(stored.data(), stored.size(), level, size - 1, out) ||
        !std::equal(out.begin(), out.end(), data + 1, data + size))
      Fail("a stored value read back differently");
    return 0;
  }
  // The order runs from 1 to kMaxOrder; memory grows in steps of 256 bytes to at most kMinMemory +
  // 65280.
  const unsigned order = 1u + data[1] % TPpmdModel::kMaxOrder;
  const uint32_t memory = TPpmdModel::kMinMemory + uint32_t(data[2]) * 256;
  const uint8_t* body = data + 3;
  const size_t bodySize = size - 3;
  if (mode == 2) {
    TPpmdModel model(order, memory);
    kestro::TPpmdRangeDecoder decoder(body, bodySize);
    // A negative result ends the stream, but arbitrary bytes need not lead to one soon, hence the
    // cap.
    for (size_t n = 0; n < kMaxSymbols && model.Decode(decoder) >= 0; ++n) {
    }
    return 0;
  }
  std::vector<uint8_t> coded;
  {
    TPpmdModel model(order, memory);
    kestro::TPpmdRangeEncoder encoder(coded);
    for (size_t i = 0; i < bodySize; ++i)
      if (!model.Encode(encoder, body[i])) Fail("the encoder gave up");
    // The end symbol stops the decoding loop below, and Flush has to follow it before coded is
    // read.
    if (!model.Encode(encoder, TPpmdModel::kEnd)) Fail("the encoder gave up at the end");
    encoder.Flush();
  }
  // The decoder needs a fresh model with the same order and memory, since it must repeat the
  // encoder's states from the same start.
  TPpmdModel model(order, memory);
  kestro::TPpmdRangeDecoder decoder(coded.data(), coded.size());
  size_t n = 0;
  // The length is tested first, so an overlong result never reads past body.
  for (int s; (s = model.Decode(decoder)) >= 0; ++n)
    if (n >= bodySize || s != body[n]) Fail("decoded another byte");
  if (n != bodySize || !decoder.AtEnd()) Fail("decoded another length");
  return 0;
}
