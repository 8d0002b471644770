// The information file DIR/PREFIX.mxv: mesh sizes, element type, output
// type and file count, step range, sub-volume count, data extent, every
// sub-volume's node and element counts and box (fields written by
// write_mxv), then per step and kind the value range (appended by
// write_mxv_value). 60 + 32 * m_nvolumes + 8 * m_nkinds * m_nsteps bytes.
#pragma once

// Creates the file and writes everything up to the sub-volume boxes.
// Returns 0, or 255 after "can not open NAME.\n" / "can not write NAME.\n".
int write_mxv(const float min[3], const float max[3]);
// Appends the value ranges of all steps. Same results.
int write_mxv_value();

// PLOT3D: merge the blocks (summed counts, united extents and boxes, the
// widest value ranges) and write the file while the last block is
// converted. Called once per block at the same points as the above.
int write_mxv_multi(const float min[3], const float max[3]);
int write_mxv_value_multi();
