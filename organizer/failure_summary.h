// The first line of an error box: what happened, in plain words, for the
// engine's own messages (which follow it unchanged).
#pragma once

#include <string>
#include <string_view>

namespace kestro {

// Empty for a text that already speaks plainly (the organizer's own).
std::string FailureSummary(std::string_view message);

}  // namespace kestro
