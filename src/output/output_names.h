// Output file names.
//
// Every output file name is built here, from the stem "DIR/PREFIX" of an
// output set: the conversion's (Fparam.out_dir and Fparam.out_prefix), or
// one that moxi_inspect reads back. Sub-volume and group numbers (1-based)
// and counts are written with seven digits, step numbers with five, kind
// numbers with three (wider numbers widen the field).
#pragma once

#include <string>

// The number parts of the names: "_NNNNNNN_VVVVVVV" of a sub-volume (or
// group) number and count, "_SSSSS" of a step.
std::string volume_name_part(int number, int nvolumes);
std::string step_name_part(int step);

// The names of one output set. `number` is the 1-based sub-volume number
// s + 1 and `nvolumes` the count of sub-volumes.
struct OutputNames {
  std::string stem;  // "DIR/PREFIX"

  // file_type 0: "STEM_NNNNNNN_VVVVVVV" and "STEM_SSSSS_NNNNNNN_VVVVVVV",
  // the stems of a sub-volume's geometry and value files.
  std::string geom_stem(int number, int nvolumes) const;
  std::string value_stem(int step, int number, int nvolumes) const;
  // file_type 0: the descriptor "..._SSSSS_NNNNNNN_VVVVVVV.zorml".
  std::string zorml(int step, int number, int nvolumes) const;
  // file_type 0: "..._NNNNNNN_VVVVVVV_coord.dat" and "..._connect.dat".
  std::string coord(int number, int nvolumes) const;
  std::string connect(int number, int nvolumes) const;
  // file_type 0: "..._SSSSS_NNNNNNN_VVVVVVV_value.dat".
  std::string value(int step, int number, int nvolumes) const;
  // file_type 0, PLOT3D blocks: "..._SSSSS_NNNNNNN_VVVVVVV_value.KKK.tmp".
  std::string value_tmp(int step, int number, int nvolumes, int kind) const;
  // file_type 1: "STEM_GGGGGGG_OOOOOOO.dat" for 1-based group `group` of
  // `ngroups`.
  std::string group(int group, int ngroups) const;
  // file_type 2: "STEM_coord.dat", "STEM_connect.dat" and the step's
  // "STEM_SSSSS_value.dat".
  std::string coord2() const { return stem + "_coord.dat"; }
  std::string connect2() const { return stem + "_connect.dat"; }
  std::string value2(int step) const;
  // The information file "STEM.mxv", and the kinds file beside it,
  // "STEM.kinds.json".
  std::string mxv() const { return stem + ".mxv"; }
  std::string kinds() const { return stem + ".kinds.json"; }
};

// The names of the conversion's output set (Fparam.out_dir + "/" +
// Fparam.out_prefix), and its files by name.
OutputNames conversion_names();
std::string zorml_file_name(int step, int number, int nvolumes);
std::string geom_coord_file_name(int number, int nvolumes);
std::string geom_connect_file_name(int number, int nvolumes);
std::string zorml_value_file_name(int step, int number, int nvolumes);
std::string zorml_value_tmp_file_name(int step, int number, int nvolumes, int kind);
// file_type 1: the file of 0-based group `group`, with Fparam.out_num as
// the count.
std::string group_file_name(int group);
std::string type2_coord_file_name();
std::string type2_connect_file_name();
std::string type2_value_file_name(int step);
std::string mxv_file_name();
std::string kinds_file_name();
