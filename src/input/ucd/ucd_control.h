// The UCD ASCII control file: one multi-step text file that holds the step
// count, the geometry-repeat mode and one labelled block per step. It is
// opened once per conversion and read forward with a single cursor; the
// step lookup and the geometry skip position it for the ASCII readers.
#pragma once

#include <cstdint>
#include <string>

#include "input/ucd/ucd_text_file.h"

// Geometry-repeat modes (second significant line of the control file).
enum { UCD_DATA_GEOM = 1, UCD_DATA = 2, UCD_GEOM = 3 };

extern char m_ucd_mode;

// The open control file (closed when the conversion ends).
extern UcdTextFile m_inp_file;

// Opens in_dir/ucd_inp, reads the step count into Fparam.nstep and the mode
// into m_ucd_mode, and leaves the file just behind the mode line. Returns 0,
// or 255 after writing the cause to the error file.
int read_ucd_inp_file();

// Moves forward to the first significant line that contains "step<N>" and
// leaves the file behind it. A label that is not found leaves the file at
// its end (the following read reports it). 0, or 255 when no file is open.
int seek_ucd_ascii_step(int step);

// Passes over one geometry block (count line, node lines, cell lines).
// 0, or 255 when no file is open. From the start of the block that
// read_ucd_ascii_geom last read in full it moves straight to its end.
int skip_ucd_ascii_geom();

// Records the cursor positions (offset and line number) before and behind
// a geometry block read in full, for skip_ucd_ascii_geom; the record lasts
// until the control file is opened again or closed.
void ucd_note_geometry_block(int64_t from, long from_line, int64_t to, long to_line);

// Repositions the control file to its first byte. 0, or 255 when no file
// is open or the file cannot be rewound.
int rewind_ucd_inp_file();

// Closes the control file if open.
void close_ucd_inp_file();

// Label of the last step lookup that found nothing ("" when it was found);
// the readers name it when they meet the end of the file.
const std::string& ucd_missing_step_label();
