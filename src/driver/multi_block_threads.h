// file_type 0 loops over the sub-volumes of PLOT3D input, with helper
// threads writing sub-volumes ahead of the main thread (see run_ordered).
//
// A block's files for sub-volume s depend only on that sub-volume's own
// state: the node offset m_volume_node_offset[s] left by the earlier blocks
// and the files the earlier blocks wrote. Helpers can therefore write
// different sub-volumes side by side while the main thread goes through
// them in order and writes what the plain loop shows (log records,
// progress, the lines on stdout). A sub-volume whose helper failed is put
// back as it was before the block (files shortened to their earlier length
// or removed, offset restored) and written again by the main thread, which
// reports the failure as the plain loop does; the sub-volumes that helpers
// wrote beyond a failure are put back the same way.
#pragma once

// Geometry files of every sub-volume for the current block. 0, or 255
// after the cause and "write_geom error." are in the error file.
int write_type0_multi_block_threads(unsigned nthreads);

// Descriptor and value files (the temporary per-block files included) of
// every sub-volume for step `step` of the current block. `log_subvolume(i)`
// writes the records that precede sub-volume i's files. 0, or 255 after the
// cause is in the error file.
int write_step_type0_multi_block_threads(int step, unsigned nthreads, void (*log_subvolume)(int));
