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

// Writes the sub-volumes of one step as a VTK XML multiblock data set
// TARGET.vtm, its pieces in the folder TARGET beside it (made when missing,
// in a folder that must exist): TARGET_NNNNNNN.vtu for sub-volume N (from 1,
// empty sub-volumes have none) and TARGET_boxes.vtp. With `all_steps`, a
// time series TARGET.pvd of every step's multiblock file TARGET_SSSSS.vtm,
// whose pieces are TARGET_SSSSS_NNNNNNN.vtu, all in the folder. The value
// kinds are named by the set's kinds file (kind_N without one); the kinds
// of a vector become one array of as many components. Every write is
// checked: a failure prints one line and returns 1.
int inspect_export(const std::string& mxv_path, const std::string& target, int step, bool step_given, bool all_steps,
                   FILE* out);

// moxi_inspect's entry.
int moxi_inspect_main(int argc, char** argv);
