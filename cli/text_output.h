// Text for the command lines' output: quoting for CSV and JSON, and cells
// of a terminal table measured in the columns they take.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestro {

// Columns the text takes on a terminal: wide (East Asian) characters two,
// combining marks none; bytes that are not UTF-8 one each.
size_t DisplayWidth(std::string_view text);
// A cell of a terminal table: control characters shown escaped ("\n",
// "\x1b"), and a text wider than `maxColumns` cut there with "…".
std::string TerminalCell(std::string_view text, size_t maxColumns);

// A CSV field, in double quotes when it holds a comma, quote or line break.
std::string CsvField(const std::string& s);
// A JSON string literal with its escapes.
std::string JsonString(const std::string& s);

}  // namespace kestro
