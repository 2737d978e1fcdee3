// The little-endian coding of the file formats. The engine runs on
// little-endian hosts, so the bytes are the values' own.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace kestro {

template <typename T>
void StoreLE(void* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

template <typename T>
T LoadLE(const void* data) {
  T value{};
  std::memcpy(&value, data, sizeof(T));
  return value;
}

// The first `size` bytes of a value (fewer than sizeof(T) read as zero-extended).
template <typename T>
T LoadLE(const void* data, size_t size) {
  T value{};
  std::memcpy(&value, data, size < sizeof(T) ? size : sizeof(T));
  return value;
}

template <typename T>
void AppendLE(std::string& out, T value) {
  char b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  out.append(b, sizeof(T));
}

template <typename T>
void AppendLE(std::vector<uint8_t>& out, T value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

}  // namespace kestro
