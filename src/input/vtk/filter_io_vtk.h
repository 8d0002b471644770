// VTK legacy input: data set detection and structured grids.
#pragma once

// Opens the VTK data set named by Fparam, classifies it and sets
// Fparam.struct_grid. Returns 0 or 255.
int vtk_open_dataset();
