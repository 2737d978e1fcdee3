// Whole files written so that the name never shows a half-written file:
// the bytes go to a temporary file beside the target, are synced, and the
// temporary replaces the target by a rename; the folder is synced after.
// On any failure the target is left as it was and the temporary removed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestro {

// Calls `fill` with a function that appends bytes to the new file; throws
// Exception ("Cannot create file "..."" / "Cannot write file "..."") when
// the file cannot be made, written or put in place.
void WriteFileAtomically(const std::string& target,
                         const std::function<void(const std::function<void(std::string_view)>&)>& fill);
void WriteFileAtomically(const std::string& target, std::string_view data);

}  // namespace kestro
