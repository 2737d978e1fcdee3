// The seeded organizer database of the organizer benchmarks: `categories`
// categories in a forest three levels deep and `resources` resources, each
// filed in 1 to 3 categories, appended through table datasets.
#pragma once

#include <random>
#include <string>

namespace kestro {

void LoadOrganizerData(const std::string& file, int resources, int categories, std::mt19937& rng);

}  // namespace kestro
