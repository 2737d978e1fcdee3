// The PPMd blob levels: round trips, the stored framing byte for byte, and
// stored forms that no encoder wrote.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/exception.h"
#include "engine/crypto/checksums.h"
#include "engine/tables/blob_store.h"
#include "engine/tables/ppmd_codec.h"
#include "engine/tables/ppmd_model.h"

namespace kestro {
namespace {

using Bytes = std::vector<uint8_t>;

struct TLevelCase {
  TCompressionLevel level;
  const TPpmdLevel& ppmd;
  uint8_t word[4];
};
const TLevelCase kLevels[] = {{clDefault, kPpmdDefault, {0x34, 0x61, 0x00, 0x00}},
                              {clMax, kPpmdMax, {0x1F, 0x63, 0x00, 0x00}}};

// Words drawn with a skewed frequency, in sentences: compresses like prose.
Bytes Prose(size_t size, unsigned seed = 7) {
  static const char* const kWords[] = {
      "the",   "of",     "and",  "a",       "to",       "in",       "is",        "you",
      "that",  "it",     "he",   "was",     "for",      "on",       "are",       "as",
      "with",  "his",    "they", "I",       "at",       "be",       "this",      "have",
      "from",  "or",     "one",  "had",     "by",       "word",     "but",       "not",
      "what",  "all",    "were", "we",      "when",     "your",     "can",       "said",
      "there", "folder", "link", "archive", "category", "resource", "organizer", "bookmark"};
  // Only the engine's own arithmetic on mt19937 (whose output the
  // standard fixes): the same text, and so the same stored bytes, anywhere.
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    const int n = 4 + int(rng() % 12);
    for (int i = 0; i < n; ++i) {
      const size_t a = rng() % std::size(kWords), b = rng() % std::size(kWords);
      std::string w = kWords[std::min(a, b)];  // the first words more often
      if (i == 0) w[0] = char(std::toupper(w[0]));
      text += w + (i + 1 < n ? " " : ". ");
    }
    if (rng() % 7 == 0) text += "\n";
  }
  return Bytes(text.begin(), text.begin() + std::ptrdiff_t(size));
}

Bytes ThisSourceFile() {
  std::ifstream in(__FILE__, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Random(size_t size) {
  std::mt19937 rng(11);
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

TEST(Ppmd, RoundTripsAtBothLevels) {
  const Bytes prose = Prose(300000);
  const Bytes source = ThisSourceFile();
  ASSERT_GT(source.size(), 4000u);
  struct TInput {
    std::string name;
    Bytes bytes;
    TCompressionLevel onlyAt = clNone;  // a block boundary of one level
  };
  std::vector<TInput> inputs = {
      {"empty", {}},
      {"one byte", {'k'}},
      {"one zero byte", {0}},
      {"text", prose},
      {"source code", source},
      {"already compressed", ZlibCompress(prose.data(), prose.size())},
      {"a run of one byte", Bytes(2000000, 0xAA)},
      {"random bytes", Random(200000)},
  };
  for (const TLevelCase& c : kLevels)
    for (const size_t size : {c.ppmd.blockSize - 1, c.ppmd.blockSize, c.ppmd.blockSize + 1})
      inputs.push_back({"prose of " + std::to_string(size), Prose(size, unsigned(size)), c.level});

  for (const TLevelCase& c : kLevels)
    for (const TInput& in : inputs) {
      if (in.onlyAt != clNone && in.onlyAt != c.level) continue;
      SCOPED_TRACE(in.name + " at level " + std::to_string(int(c.level)));
      const Bytes stored = CompressBlob(in.bytes.data(), in.bytes.size(), c.level);
      EXPECT_LE(stored.size(), in.bytes.size() / 20 + in.bytes.size() + 50);
      Bytes back;
      ASSERT_TRUE(DecompressBlob(stored.data(), stored.size(), c.level, in.bytes.size(), back));
      EXPECT_TRUE(back == in.bytes);
      if (in.name == "text") {
        // Prose of a small vocabulary: well under zlib's size.
        EXPECT_LT(stored.size() * 10, ZlibCompress(in.bytes.data(), in.bytes.size()).size() * 8);
      }
    }
}

TEST(Ppmd, StoresBlocksWithTheirLengthsAndParameterWords) {
  for (const TLevelCase& c : kLevels) {
    SCOPED_TRACE(int(c.level));
    const size_t block = c.ppmd.blockSize;
    const Bytes plain = Prose(2 * block + 1);
    const Bytes stored = CompressBlob(plain.data(), plain.size(), c.level);
    // Three blocks, each an int32 length, then the parameter word.
    size_t at = 0;
    std::vector<uint32_t> lengths;
    while (at < stored.size()) {
      ASSERT_LE(at + 8, stored.size());
      lengths.push_back(Le32(stored, at));
      EXPECT_EQ(
          Bytes(stored.begin() + std::ptrdiff_t(at) + 4, stored.begin() + std::ptrdiff_t(at) + 8),
          Bytes(std::begin(c.word), std::end(c.word)));
      at += 4 + lengths.back();
    }
    EXPECT_EQ(at, stored.size());
    ASSERT_EQ(lengths.size(), 3u);
    // The last block holds one byte: the word, a few coded bytes, 4 flush bytes.
    EXPECT_LE(lengths[2], 4u + 4u + 4u);
    // Each block decodes on its own: the model restarts for every block.
    const size_t lastAt = stored.size() - lengths[2] - 4;
    Bytes back;
    ASSERT_TRUE(DecompressBlob(stored.data() + lastAt, lengths[2] + 4, c.level, 1, back));
    EXPECT_EQ(back, Bytes{plain.back()});
  }
}

// One byte, worked out by hand: a fresh model's root gives each of the 256
// bytes a count of 1 of 257; coding 'k' raises its count to 5, and the end
// is the root's escape, 260..261 of 261. A range coder written out here
// turns the two intervals into bytes: what it settles, then the 4 flush
// bytes of low.
TEST(Ppmd, CodesOneByteAsTheTwoIntervalsAndFourFlushBytes) {
  uint32_t low = 0, range = 0xFFFFFFFF;
  Bytes expected;
  auto code = [&](uint32_t start, uint32_t size, uint32_t total) {
    range /= total;
    low += start * range;
    range *= size;
    for (;;) {
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= (1u << 15)) break;
        range = (0u - low) & ((1u << 15) - 1);
      }
      expected.push_back(uint8_t(low >> 24));
      low <<= 8;
      range <<= 8;
    }
  };
  code('k', 1, 257);
  code(260, 1, 261);
  for (int i = 0; i < 4; ++i, low <<= 8) expected.push_back(uint8_t(low >> 24));

  const uint8_t k = 'k';
  for (const TLevelCase& c : kLevels) {
    const Bytes stored = CompressBlob(&k, 1, c.level);
    Bytes want = {uint8_t(4 + expected.size()), 0, 0, 0};
    want.insert(want.end(), std::begin(c.word), std::end(c.word));
    want.insert(want.end(), expected.begin(), expected.end());
    EXPECT_EQ(stored, want) << int(c.level);
  }
}

TEST(Ppmd, CodesAShortTextToTheseBytes) {
  // The coder's exact output, kept so that a change to the model or the
  // coder cannot go unnoticed: stored values must stay readable.
  const std::string text = "abracadabra abracadabra";
  struct TGolden {
    TCompressionLevel level;
    Bytes bytes;
  };
  const TGolden goldens[] = {
      {clDefault, {0x13, 0x00, 0x00, 0x00, 0x34, 0x61, 0x00, 0x00, 0x61, 0x03, 0x7C, 0x12,
                   0x0C, 0xE5, 0x94, 0xFD, 0xCB, 0x3C, 0x14, 0x0C, 0x75, 0xF0, 0x00}},
      {clMax, {0x13, 0x00, 0x00, 0x00, 0x1F, 0x63, 0x00, 0x00, 0x61, 0x03, 0x7C, 0x12,
               0x0C, 0xE5, 0x94, 0xFD, 0xCB, 0x3C, 0x14, 0x53, 0x11, 0x18, 0x00}},
  };
  for (const TGolden& g : goldens) {
    const Bytes stored =
        CompressBlob(reinterpret_cast<const uint8_t*>(text.data()), text.size(), g.level);
    EXPECT_EQ(stored, g.bytes) << int(g.level);
  }
  // A long value takes the paths a short one never does (halving, binary
  // contexts turned into full ones, a second block): its stored bytes by
  // their size and CRC-32.
  const Bytes prose = Prose(kPpmdDefault.blockSize + 100000, 3);
  for (const auto& [level, size, crc] :
       {std::tuple{clDefault, 177897, 0x7A464268u}, std::tuple{clMax, 189963, 0xEE88DA1Eu}}) {
    const Bytes stored = CompressBlob(prose.data(), prose.size(), level);
    EXPECT_EQ(stored.size(), size_t(size)) << int(level);
    EXPECT_EQ(Crc32(stored.data(), stored.size()), uint32_t(crc)) << int(level);
  }
}

TEST(Ppmd, RefusesStoredFormsNoEncoderWrote) {
  const Bytes plain = Prose(5000);
  const Bytes good = CompressBlob(plain.data(), plain.size(), clDefault);
  auto withLength = [&](uint32_t length) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(length >> (8 * i));
    return b;
  };
  const uint32_t length = Le32(good, 0);
  struct TCase {
    const char* name;
    Bytes stored;
    size_t plainSize;
  };
  Bytes lastByteGone(good.begin(), good.end() - 1);
  lastByteGone[0] = uint8_t(length - 1);
  Bytes byteAdded = good;
  byteAdded.push_back(0);
  Bytes otherWord = good;
  otherWord[4] = 0x1F;
  otherWord[5] = 0x63;
  const TCase cases[] = {
      {"nothing stored", {}, plain.size()},
      {"a length alone", Bytes(good.begin(), good.begin() + 4), plain.size()},
      {"cut short", Bytes(good.begin(), good.end() - 1), plain.size()},
      {"a flush byte missing", lastByteGone, plain.size()},
      {"a byte after the block", byteAdded, plain.size()},
      {"a length past the end", withLength(length + 1), plain.size()},
      {"a negative length", withLength(0xFFFFFFFF), plain.size()},
      {"a length shorter than the word and flush bytes", withLength(7), plain.size()},
      {"another level's parameter word", otherWord, plain.size()},
      {"one byte fewer expected", good, plain.size() - 1},
      {"one byte more expected", good, plain.size() + 1},
      {"a second block expected", good, kPpmdDefault.blockSize + 1},
      {"nothing expected", good, 0},
      {"bytes of no coder", Random(300), 1000},
  };
  for (const TCase& c : cases) {
    Bytes out;
    EXPECT_FALSE(DecompressBlob(c.stored.data(), c.stored.size(), clDefault, c.plainSize, out))
        << c.name;
  }
  Bytes out;
  EXPECT_TRUE(DecompressBlob(good.data(), good.size(), clDefault, plain.size(), out));
  EXPECT_TRUE(out == plain);
}

// A model far smaller than its input fills up again and again: it restarts
// (and glues its free blocks first) the same way on both sides.
TEST(Ppmd, AFullModelRestartsOnBothSides) {
  const Bytes plain = [] {
    Bytes b = Prose(150000);
    const Bytes r = Random(30000);
    b.insert(b.begin() + 50000, r.begin(), r.end());
    return b;
  }();
  for (const unsigned order : {2u, 6u, 16u, 64u}) {
    SCOPED_TRACE(order);
    Bytes coded;
    {
      TPpmdModel model(order, 24 * 1024);
      TPpmdRangeEncoder encoder(coded);
      for (const uint8_t b : plain) ASSERT_TRUE(model.Encode(encoder, b));
      ASSERT_TRUE(model.Encode(encoder, TPpmdModel::kEnd));
      encoder.Flush();
    }
    TPpmdModel model(order, 24 * 1024);
    TPpmdRangeDecoder decoder(coded.data(), coded.size());
    Bytes back;
    for (int s; (s = model.Decode(decoder)) >= 0;) back.push_back(uint8_t(s));
    EXPECT_TRUE(decoder.AtEnd());
    EXPECT_TRUE(back == plain);
  }
}

}  // namespace
}  // namespace kestro
