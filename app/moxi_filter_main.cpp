/*
 * Hands the command line to moxi_main and returns its result as exit status.
 */
#include "driver/filter_main.h"

int main(int argc, char** argv) { return moxi_main(argc, argv); }
