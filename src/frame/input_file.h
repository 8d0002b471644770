// Guards for the files a run reads: only regular files are read as input,
// and text lines are taken up to a bound.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Longest line taken from a parameter, control or configuration file, and
// the largest parameter file.
constexpr size_t kMaxTextLine = size_t{1} << 20;

// False, after "<path> is not a regular file." in the error file, when
// `path` names a FIFO, a device, a directory or a socket. The test opens
// the path without blocking and looks at what was opened, so a FIFO
// without a writer does not hang the run. A path that can not be opened
// passes: the reader reports that in its own words. A refused path leaves
// errno at EISDIR for a directory, else at 0.
bool input_is_regular(const std::string& path);

// The input file opened for reading (`mode` "r" or "rb") when it passes
// input_is_regular, checked and read through one descriptor; nullptr when
// it does not, or when it can not be opened (errno says why).
FILE* input_fopen(const std::string& path, const char* mode);

// Reads all of `fp` (a file or a pipe) into `text`, at most kMaxTextLine
// bytes. False after a message in the error file naming `path` when the
// read fails, when a line is longer than kMaxTextLine or holds a NUL byte
// (with its number) or when the file is larger.
bool read_bounded_text(FILE* fp, const std::string& path, std::string& text);

// The error record of line `line` of `path` holding a NUL byte.
void log_nul_line(const std::string& path, long long line);
