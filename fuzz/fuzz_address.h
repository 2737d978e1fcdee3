#pragma once

#include <cstddef>
#include <cstdint>

// Reads arbitrary bytes as a resource's address (the first byte picks the
// type among the web link, e-mail and undefined ones) and takes its
// duplicate key. A crash, hang or sanitizer report is a finding; so is a
// key whose own key differs from it (the key of a key must be itself).
int FuzzAddress(const uint8_t* data, size_t size);
