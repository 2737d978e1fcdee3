#pragma once

#include <cstddef>
#include <cstdint>

// Reads arbitrary bytes as three small organizers (the base, this machine's
// and the server's, damaged ones included: dangling parents and filings,
// cycles, names shared by siblings, reused identifiers) and merges them.
// A crash, hang or sanitizer report is a finding; so is a merge whose
// categories have a missing or circular parent, a filing that names no row,
// or a NumCat that differs from the filings.
int FuzzSync(const uint8_t* data, size_t size);
