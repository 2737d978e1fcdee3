#pragma once

#include <cstddef>
#include <cstdint>

// Reads arbitrary bytes as an internet shortcut (".url") file. A crash,
// hang or sanitizer report is a finding; so is an empty address.
int FuzzShortcut(const uint8_t* data, size_t size);
