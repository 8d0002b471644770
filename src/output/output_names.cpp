/*
 * Builds each output name by joining a stem, zero-padded number parts and a fixed ending. The
 * OutputNames methods work from their own stem, while the free functions take it from Fparam
 * through conversion_names at each call. set_name_matches recognises a set's files by these field
 * widths and endings, so a change here has to be matched there.
 */
#include "output/output_names.h"

#include <cstdio>

#include "frame/filter_param.h"

namespace {

// Decimal text of v, zero-padded to at least `width` digits (a wider number
// keeps all its digits).
std::string padded(long v, int width) {
  char text[32];
  // The star takes the width from the argument: 42 at width 7 gives 0000042, and 12345678 keeps
  // its eight digits.
  std::snprintf(text, sizeof text, "%0*ld", width, v);
  return text;
}

}  // namespace

std::string volume_name_part(int number, int nvolumes) {
  std::string part = "_";
  part += padded(number, 7);
  part += '_';
  part += padded(nvolumes, 7);
  return part;
}

std::string step_name_part(int step) {
  std::string part = "_";
  part += padded(step, 5);
  return part;
}

std::string OutputNames::geom_stem(int number, int nvolumes) const { return stem + volume_name_part(number, nvolumes); }

// The step comes before the sub-volume: step 12 with number 3 of 8 gives
// STEM_00012_0000003_0000008.
std::string OutputNames::value_stem(int step, int number, int nvolumes) const {
  return stem + step_name_part(step) + volume_name_part(number, nvolumes);
}

std::string OutputNames::zorml(int step, int number, int nvolumes) const {
  return value_stem(step, number, nvolumes) + ".zorml";
}

std::string OutputNames::coord(int number, int nvolumes) const { return geom_stem(number, nvolumes) + "_coord.dat"; }

std::string OutputNames::connect(int number, int nvolumes) const {
  return geom_stem(number, nvolumes) + "_connect.dat";
}

std::string OutputNames::value(int step, int number, int nvolumes) const {
  return value_stem(step, number, nvolumes) + "_value.dat";
}

// The kind sits between two dots, so kind 2 ends the name in _value.002.tmp.
std::string OutputNames::value_tmp(int step, int number, int nvolumes, int kind) const {
  return value_stem(step, number, nvolumes) + "_value." + padded(kind, 3) + ".tmp";
}

// Groups share the two-number form of sub-volumes; the plain .dat right after the numbers tells
// their files from the coordinate and connection files.
std::string OutputNames::group(int group, int ngroups) const {
  return stem + volume_name_part(group, ngroups) + ".dat";
}

std::string OutputNames::value2(int step) const { return stem + step_name_part(step) + "_value.dat"; }

OutputNames conversion_names() { return OutputNames{Fparam.out_dir + "/" + Fparam.out_prefix}; }

std::string zorml_file_name(int step, int number, int nvolumes) {
  return conversion_names().zorml(step, number, nvolumes);
}
std::string geom_coord_file_name(int number, int nvolumes) { return conversion_names().coord(number, nvolumes); }
std::string geom_connect_file_name(int number, int nvolumes) { return conversion_names().connect(number, nvolumes); }
std::string zorml_value_file_name(int step, int number, int nvolumes) {
  return conversion_names().value(step, number, nvolumes);
}
std::string zorml_value_tmp_file_name(int step, int number, int nvolumes, int kind) {
  return conversion_names().value_tmp(step, number, nvolumes, kind);
}
// Callers count groups from 0 and names from 1: group 0 with an out_num of 4 ends in
// _0000001_0000004.dat.
std::string group_file_name(int group) { return conversion_names().group(group + 1, Fparam.out_num); }
std::string type2_coord_file_name() { return conversion_names().coord2(); }
std::string type2_connect_file_name() { return conversion_names().connect2(); }
std::string type2_value_file_name(int step) { return conversion_names().value2(step); }
std::string mxv_file_name() { return conversion_names().mxv(); }
std::string kinds_file_name() { return conversion_names().kinds(); }
