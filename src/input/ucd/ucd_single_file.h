// One plain AVS UCD file (ucd_file=) as a single step: the ASCII form with
// its "nnodes ncells nnodedata ncelldata nmodeldata" count line, or the
// binary form (a byte 7, int32 counts, cells, node list, coordinates and
// data sections; either byte order). The file is converted as the one-step
// control file that wraps it.
#pragma once

#include <string>

// The one-step control file text of the UCD file `path` with step label
// line `label`; false after a message naming the file and the problem.
bool ucd_single_file_wrap(const std::string& path, const std::string& label, std::string& control);

// Converts Fparam.ucd_file: wraps it in a one-step control file in out_dir
// and runs `convert_as_ucd` (the driver's conversion of UCD input) on it.
// In a run of several processes process 0 writes the control file and
// `agree` (called by every process with its status) settles whether all go
// on. 0 or non-zero.
int ucd_file_convert(int (*convert_as_ucd)(), int (*agree)(int));
