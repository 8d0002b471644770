// Rules for the names the parameter file gives to output.
#pragma once

#include <string>

// True when file names made of out_dir, "/" and `prefix` stay inside
// out_dir: the prefix is not absolute and no component of it is "..".
// A prefix may name a sub-folder ("sub/case").
bool prefix_stays_inside(const std::string& prefix);
