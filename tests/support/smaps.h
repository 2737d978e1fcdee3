// What the kernel says of the mapping that holds an address.
#pragma once

#include <string>
#include <string_view>

namespace kestro::test {

// The line of /proc/self/smaps that starts with `key` ("Rss:", "VmFlags:")
// in the entry of the mapping that holds `p`; empty when there is none.
std::string SmapsLine(const void* p, std::string_view key);
// The kibibytes of a "Rss:"-like line; 0 when there is none.
long SmapsKiB(const void* p, std::string_view key);

}  // namespace kestro::test
