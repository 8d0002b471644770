// Guards for the files a run reads: only regular files are read as input,
// and text lines are taken up to a bound.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Longest line taken from a parameter, control or configuration file, and
// the largest parameter file.
constexpr size_t kMaxTextLine = size_t{1} << 20;

// The descriptor of an input file opened for reading; -1 when it can not
// be opened (errno says why), and -1 after "<path> is not a regular file."
// in the error file when `path` names a FIFO, a device, a directory or a
// socket (errno then EISDIR for a directory, else 0). The path is opened
// without blocking and what was opened is looked at, so a FIFO without a
// writer does not hang the run; the file looked at is the one read.
int input_open(const std::string& path);
// The same opened as a stream (`mode` "r" or "rb"); nullptr where
// input_open gives -1.
FILE* input_fopen(const std::string& path, const char* mode);

// Reads all of `fp` (a file or a pipe) into `text`, at most kMaxTextLine
// bytes. False after a message in the error file naming `path` when the
// read fails, when a line is longer than kMaxTextLine or holds a NUL byte
// (with its number) or when the file is larger.
bool read_bounded_text(FILE* fp, const std::string& path, std::string& text);

// The error record of line `line` of `path` holding a NUL byte.
void log_nul_line(const std::string& path, long long line);
