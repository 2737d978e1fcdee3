#pragma once

#include <cstddef>
#include <cstdint>

// Reads arbitrary bytes as a browser bookmark file, writes what it read
// and reads that again: the second reading must find the same folders,
// links, descriptions and dates. A crash, hang, sanitizer report or a
// difference is a finding.
int FuzzBookmarks(const uint8_t* data, size_t size);
