// Program entry: command line, parameter file, dispatch on the input kind.
#pragma once

// Runs the program as `main` would; returns the exit status:
// 0 success, 1 failed conversion, 255 bad command line or parameter file.
int moxi_main(int argc, char** argv);
