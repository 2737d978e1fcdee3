// The key under which two resources are the same place, whatever way their
// addresses were typed: for web addresses the scheme and host in lower
// case, the default port dropped, an empty path as "/", percent-encoding
// normalised and the fragment ignored; for files and folders their real
// path; for e-mail addresses the domain in lower case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

// `type` is the resource's TypeRes (2 a folder, 3 a file: a path even
// without a leading slash). Without `realPaths` a path is only made
// lexically normal: no link on this machine is followed (for keys compared
// across machines, and fast over many resources).
std::string AddressKey(std::string_view address, int32_t type, bool realPaths = true);

// The path a "file:" URL names, its escapes decoded ("" when it names a file
// on another machine). `url` starts with "file:" in any case.
std::string PathOfFileUrl(std::string_view url);

}  // namespace kestro
