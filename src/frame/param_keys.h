// Help for the parameter file's keys: the known key nearest to a word that
// is none of them.
#pragma once

#include <string>
#include <vector>

// Edit distance (insertions, deletions, substitutions, and swaps of two
// neighbouring characters) between a and b.
size_t key_distance(const std::string& a, const std::string& b);

// The word of `known` nearest to `word` (the first one of the nearest).
std::string nearest_key(const std::string& word, const std::vector<std::string>& known);
