#pragma once

#include <cstddef>
#include <cstdint>

// The PPMd blob levels. The first byte picks what the rest is:
//   0: a stored value at level 2 or 3 after a 3-byte plain size; reading
//      it must succeed or fail, never crash, hang or allocate beyond the
//      model;
//   1: a value stored at level 2 or 3 and read back: it must be the same;
//   2: a coded stream read by a small model (order and size from the next
//      two bytes), which restarts and glues its memory again and again;
//   3: a value coded and decoded by such a small model: the same again.
int FuzzPpmd(const uint8_t* data, size_t size);
