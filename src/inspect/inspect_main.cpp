/*
 * Turns the command line of the inspection tool into one call of inspect_summary, inspect_check or
 * inspect_export and returns its result. Commands are told apart by the exact argument count
 * together with argv[1], so a surplus or absent argument matches no branch and falls through to
 * the usage text and status 255.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/command_line.h"
#include "inspect/inspect_commands.h"

namespace {

// The stream is a parameter because help() prints these lines to stdout as part of the full text,
// while a wrong call sends them to stderr.
void usage(FILE* out, const char* prog) {
  std::fprintf(out,
               "usage: %s summary OUT_DIR/PREFIX.mxv\n"
               "       %s check OUT_DIR/PREFIX.mxv\n"
               "       %s export OUT_DIR/PREFIX.mxv VIEW.vtm [--step N]\n"
               "       %s export OUT_DIR/PREFIX.mxv VIEW.pvd --all-steps\n",
               prog, prog, prog, prog);
}

void help(FILE* out, const char* prog) {
  std::fprintf(out,
               "moxi_inspect - read an output set of moxi_filter back, check it, export it for ParaView.\n"
               "\n");
  usage(out, prog);
  std::fprintf(out,
               "       %s --help | --version\n"
               "\n"
               "Commands:\n"
               "  summary  sizes, element and output type, steps, extent, per-sub-volume node and element\n"
               "           counts (min / median / max, empty sub-volumes), the kinds' names and units, value\n"
               "           ranges per step and kind\n"
               "  check    every expected file present with the exact size, connection indices in range,\n"
               "           descriptors matching the binary files, every value inside its recorded range\n"
               "           (values outside it must all be one null value); one line per problem\n"
               "  export   one unstructured grid per sub-volume with the step's values as point data and\n"
               "           the sub-volume number as cell data, plus the sub-volume boxes as outlines, as\n"
               "           a VTK XML multiblock file VIEW.vtm (default step: the first) with its pieces\n"
               "           VIEW/VIEW_NNNNNNN.vtu numbered as the sub-volumes, from 1; --all-steps writes\n"
               "           the time series VIEW.pvd of every step's VIEW/VIEW_SSSSS.vtm. Values are named\n"
               "           as PREFIX.kinds.json says (kind_0, kind_1, ... without it), a vector as one\n"
               "           array. Only the folder VIEW is made, inside a folder that must exist\n"
               "\n"
               "Exit status:\n"
               "  0    success (check: no problem found)\n"
               "  1    the set cannot be read, check found problems, or an export write failed\n"
               "  255  wrong arguments\n",
               prog);
}

}  // namespace

int moxi_inspect_main(int argc, char** argv) {
  // A program can be started with argc 0, and argv[0] is then a null pointer that must not reach
  // the %s in the messages.
  const char* prog = argc > 0 ? argv[0] : "moxi_inspect";
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    help(stdout, prog);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    print_version(stdout, "moxi_inspect");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "summary") == 0) return inspect_summary(argv[2], stdout);
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) return inspect_check(argv[2], stdout);
  // With five arguments the one accepted form ends in --all-steps; a "--step" without its number
  // also lands here and is refused.
  if (argc == 5 && std::strcmp(argv[1], "export") == 0) {
    if (std::strcmp(argv[4], "--all-steps") != 0) {
      usage(stderr, prog);
      return 255;
    }
    return inspect_export(argv[2], argv[3], 0, false, true, stdout);
  }
  // Four arguments leave given false, so inspect_export can tell an absent --step from an explicit
  // "--step 0".
  if ((argc == 4 || argc == 6) && std::strcmp(argv[1], "export") == 0) {
    int step = 0;
    bool given = false;
    if (argc == 6) {
      char* end = nullptr;
      long v = std::strtol(argv[5], &end, 10);
      // strtol leaves end at the first character it did not take: "12x" stops at the x, and "abc"
      // or an empty argument leaves end at argv[5], so these are refused, while "12" ends on the
      // terminator and passes.
      if (std::strcmp(argv[4], "--step") != 0 || end == argv[5] || *end != '\0') {
        usage(stderr, prog);
        return 255;
      }
      step = static_cast<int>(v);
      given = true;
    }
    return inspect_export(argv[2], argv[3], step, given, false, stdout);
  }
  usage(stderr, prog);
  return 255;
}
