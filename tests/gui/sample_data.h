// A small realistic organizer database for the GUI tests and screenshots:
// nested categories, resources of every type and rating, some filed twice,
// some marked.
#pragma once

#include <string>

namespace kestro::test {

// Makes `file` a new organizer database holding the sample.
void MakeSampleDatabase(const std::string& file);

}  // namespace kestro::test
