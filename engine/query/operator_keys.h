// Key helpers the relational operators share: ordering key vectors, the
// key-type rules of joins, grouping and set operations.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/common/value.h"
#include "engine/common/vtbl_exception.h"

namespace kestro {

// A number in [0, bound), for names no other result takes.
uint32_t RandomBelow(uint32_t bound);

// Orders two key vectors: NULL first; 0 when equal.
int CompareKeyValues(const std::vector<TVTblValue>& a, const std::vector<TVTblValue>& b,
                     bool nullsEqual = false);

enum class TKeyTypes { Comparable, NoCast, NoCompare };

// Whether values of two column types can be compared as keys.
TKeyTypes KeyTypes(uint8_t a, uint8_t b);

// A comparison that failed on the values' types (no common type, no order,
// or a conversion that does not go).
bool IsTypeFailure(const VTblException& e);

bool AnyNull(const std::vector<TVTblValue>& key);

std::vector<TVTblValue> KeyOf(const std::vector<TVTblValue>& row, const std::vector<int>& columns);

}  // namespace kestro
