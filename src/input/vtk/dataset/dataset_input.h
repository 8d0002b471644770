// Input of a data set file of any format VTK reads (dataset_file=): the
// format from the extension or dataset_format, its time steps, and each
// step's data set handed to the VTK input path.
#pragma once

#include <string>

// Format word of a data set file name from its extension ("vtu", "pvd",
// "series", "exodus", "cgns", "case", "foam", "vtk", ...); empty when the
// extension does not tell.
std::string dataset_format_of(const std::string& name);

// Converts the data set file of Fparam: opens it, selects the steps, then
// runs `convert_as_vtk` (the driver's conversion of VTK input) with the
// steps' data sets as the VTK reader's source. 0 or non-zero.
int dataset_convert(int (*convert_as_vtk)());
