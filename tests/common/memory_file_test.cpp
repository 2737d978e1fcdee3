#include "engine/common/memory_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestro {
namespace {

std::string All(const TMemoryBytes& m) {
  return std::string(reinterpret_cast<const char*>(m.Data()), size_t(m.Size()));
}

// Bytes never written read as zeros however the file grew: a write past
// the end, a larger size, a truncation and a write past it again (over
// bytes the memory held before).
TEST(MemoryBytes, BytesNeverWrittenReadAsZeros) {
  TMemoryBytes m;
  m.Seek(3, 0);
  EXPECT_EQ(m.Write("ab", 2), 2);
  EXPECT_EQ(All(m), std::string("\0\0\0ab", 5));
  ASSERT_TRUE(m.SetSize(8));
  EXPECT_EQ(All(m), std::string("\0\0\0ab\0\0\0", 8));
  const iovec v{const_cast<char*>("xyz"), 3};
  EXPECT_EQ(m.WriteAt(5, &v, 1), 3);
  EXPECT_EQ(All(m), std::string("\0\0\0abxyz", 8));
  ASSERT_TRUE(m.SetSize(2));
  EXPECT_EQ(m.WriteAt(6, &v, 1), 3);
  EXPECT_EQ(All(m), std::string("\0\0\0\0\0\0xyz", 9));
  m.Seek(0, 0);
  EXPECT_EQ(m.Write("q", 0), 0);  // truncates at the position
  EXPECT_EQ(m.Size(), 0);
  ASSERT_TRUE(m.SetSize(4));
  EXPECT_EQ(All(m), std::string(4, '\0'));
}

// A file written piece by piece keeps every earlier byte as its memory
// grows again and again (a result table's files are written this way).
TEST(MemoryBytes, KeepsItsBytesWhileGrowing) {
  TMemoryBytes m;
  std::string model;
  for (int i = 0; i < 3000; ++i) {
    const std::string piece(size_t(i % 97 + 1), char('a' + i % 26));
    ASSERT_EQ(m.Write(piece.data(), int64_t(piece.size())), int64_t(piece.size()));
    model += piece;
  }
  EXPECT_EQ(All(m), model);
  ASSERT_TRUE(m.SetSize(int64_t(model.size()) + 5));
  EXPECT_EQ(All(m), model + std::string(5, '\0'));
}

}  // namespace
}  // namespace kestro
