/*
 * Passes the arguments to moxi_inspect_main, whose result becomes the exit status.
 */
#include "inspect/inspect_commands.h"

int main(int argc, char** argv) { return moxi_inspect_main(argc, argv); }
