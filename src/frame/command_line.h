// The --help and --version texts of the executables.
#pragma once

#include <cstdio>

// Writes the help text of moxi_filter to `out`.
void print_filter_help(FILE* out, const char* prog);
// Writes "moxi_filter VERSION (VTK VERSION)" to `out`.
void print_version(FILE* out, const char* tool);
