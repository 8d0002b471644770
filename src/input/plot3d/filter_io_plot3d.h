// PLOT3D input: reads the configuration and all grid blocks once; the
// driver then converts block m_block after block, and the output writers
// merge the blocks into one set of sub-volume files.
#pragma once

// Reads the configuration and every grid block, derives the depth and sets
// m_block to 0 and m_nblocks to the block count. Returns 0, or 255 when the
// blocks can not be written in the chosen packaging (the cause is in the
// error file); unrecoverable input errors end the run through filter_fatal.
int plot3d_open();

// Driver geometry stage: sets the mesh description (dimensions, counts,
// variables, extents) of the current block m_block. Returns 0.
int plot3d_block_geom();

// Driver structured set-up: copies the coordinates
// of block m_block into m_coords and sets m_min/m_max to the all-block
// extents. Returns 0, or 255 when no block data are loaded.
int plot3d_block_coords();

// Driver step loop: fills m_values and the step's value ranges for block
// m_block and the absolute step number `step`. Returns 0 or ends the run.
int plot3d_getBlockValuesForTstep(int step);

// Reads the function and solution variables of block m_block for the
// absolute step number `step` into m_values. Returns 0 or ends the run.
int plot3d_read_step(int step);
