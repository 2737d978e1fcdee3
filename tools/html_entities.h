// HTML's character references, decoded as a browser decodes them: every
// named reference of HTML (the legacy ones without ";" too), numeric
// references with HTML's replacements, and the rule for attribute values
// that keeps "?a=1&copy=2" as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestro {

// `text[at]` is "&". Appends the reference's characters to `out` and
// returns how many bytes of `text` it took; 0 when there is no reference
// there (the "&" is then a literal one).
size_t DecodeCharacterReference(std::string_view text, size_t at, bool inAttribute,
                                std::string& out);

}  // namespace kestro
