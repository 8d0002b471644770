// The integer at the start of a text, read the way the parameter and field
// files have always been read.
#pragma once

#include <string_view>

// Skips the characters of `blanks` at the start of `text`, takes an
// optional sign and the decimal digits up to the first non-digit (no digits
// give 0). Values beyond the int range are clamped to it.
int leading_int(std::string_view text, std::string_view blanks);
