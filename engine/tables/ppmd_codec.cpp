/*
 * Packs a value into independently decodable PPMd blocks and unpacks it again. One model serves
 * all blocks of a call, restarted between them so that no block depends on the one before. Each
 * block's symbols are followed by kEnd, which lets the decoder check the coded end against the
 * expected length.
 */
#include "engine/tables/ppmd_codec.h"

#include <algorithm>
#include <memory>

#include "engine/common/exception.h"
#include "engine/tables/ppmd_model.h"

namespace kestro {
namespace {

void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::unique_ptr<TPpmdModel> MakeModel(const TPpmdLevel& level) {
  return std::make_unique<TPpmdModel>(level.order, uint32_t(level.megabytes) << 20);
}

}  // namespace

std::vector<uint8_t> PpmdCompress(const uint8_t* data, size_t size, const TPpmdLevel& level) {
  // The limit covers all blocks with their length and parameter words: 1000 bytes in allow 50 +
  // 1000 + 50 = 1100 out. The reservation below is only a smaller first guess, here 1079.
  const size_t capacity = size / 20 + size + 50;
  std::vector<uint8_t> out;
  if (size == 0) return out;
  out.reserve(std::min(capacity, size + size / 64 + 64));
  auto model = MakeModel(level);
  for (size_t at = 0; at < size; at += level.blockSize) {
    const size_t n = std::min(level.blockSize, size - at);
    const size_t lengthAt = out.size();
    // Room for the length, known only after the flush, and the parameter word.
    out.resize(lengthAt + 8);
    PutLe32(out, lengthAt + 4, level.ParameterWord());
    if (at != 0) model->Restart();
    TPpmdRangeEncoder coder(out);
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) ok = model->Encode(coder, data[at + i]);
    if (!ok || !model->Encode(coder, TPpmdModel::kEnd))
      throw Exception("vlCompressBuffer - PPMd coder failed");
    coder.Flush();
    if (out.size() > capacity) throw Exception("vlCompressBuffer - output buffer too small");
    // The length leaves out its own 4 bytes but counts the parameter word.
    PutLe32(out, lengthAt, uint32_t(out.size() - lengthAt - 4));
  }
  return out;
}

bool PpmdDecompress(const uint8_t* data, size_t size, const TPpmdLevel& level, size_t plainSize,
                    std::vector<uint8_t>& out) {
  out.clear();
  if (plainSize == 0) return size == 0;
  std::unique_ptr<TPpmdModel> model;
  size_t pos = 0;
  while (out.size() < plainSize) {
    const size_t expected = std::min(level.blockSize, plainSize - out.size());
    // pos never passes size, since each length is checked against the rest, so this subtraction
    // cannot wrap.
    if (size - pos < 4) return false;
    const uint32_t length = GetLe32(data + pos);
    pos += 4;
    // The parameter word and the flush bytes at the least.
    if (length < 8 || length > size - pos || length > INT32_MAX) return false;
    if (GetLe32(data + pos) != level.ParameterWord()) return false;
    if (model)
      model->Restart();
    else
      model = MakeModel(level);
    TPpmdRangeDecoder coder(data + pos + 4, length - 4);
    out.reserve(out.size() + expected);
    const size_t blockEnd = out.size() + expected;
    for (;;) {
      const int symbol = model->Decode(coder);
      if (symbol == TPpmdModel::kEnd) break;
      // Refuses a symbol beyond the expected length before storing it.
      if (symbol == TPpmdModel::kBroken || out.size() == blockEnd) return false;
      out.push_back(uint8_t(symbol));
    }
    if (out.size() != blockEnd || !coder.AtEnd()) return false;
    pos += length;
  }
  return pos == size;
}

}  // namespace kestro
