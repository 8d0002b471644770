// The commands of moxi_inspect. Each returns the exit status.
#pragma once

#include <cstdio>
#include <string>

// Readable report of an information file: sizes, types, steps, extent,
// per-sub-volume counts (min / median / max, empty ones), value ranges.
int inspect_summary(const std::string& mxv_path, FILE* out);

// Verifies the whole output set against its information file; prints one
// line per problem and returns 1 when there is any.
int inspect_check(const std::string& mxv_path, FILE* out);

// Writes the sub-volumes of one step as a VTK XML multiblock data set.
int inspect_export(const std::string& mxv_path, const std::string& vtm_path, int step, bool step_given, FILE* out);

// moxi_inspect's entry.
int moxi_inspect_main(int argc, char** argv);
