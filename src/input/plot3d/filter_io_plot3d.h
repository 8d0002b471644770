// PLOT3D input: reads the configuration and the grid blocks, then converts
// block by block into one output set.
#pragma once

// Returns 0 when every block converted, 255 otherwise.
int plot3d_convert();
