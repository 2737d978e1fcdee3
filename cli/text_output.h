// Quoting for the command lines' CSV and JSON output.
#pragma once

#include <string>

namespace kestro {

// A CSV field, in double quotes when it holds a comma, quote or line break.
std::string CsvField(const std::string& s);
// A JSON string literal with its escapes.
std::string JsonString(const std::string& s);

}  // namespace kestro
