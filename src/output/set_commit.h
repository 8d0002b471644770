// An output set written as one unit.
//
// A set is every file whose name starts with its stem "DIR/PREFIX". A run
// takes the set's lock (the file "STEM.lock", held with flock until the
// process ends or set_release), so that one run at a time writes a set.
// Between set_begin and set_commit no file that is there is written over:
// every file of the set is created exclusively and never through a
// symlink, under its name when that is free, else (an earlier run's file
// holds it) under its name plus kSetTempSuffix, and the .mxv always so.
// The files the earlier run left stay untouched meanwhile. The commit
// removes the old "STEM.mxv", renames the temporary files to their names
// and the new .mxv last, so a set without its .mxv is one whose commit did
// not end. Then files that match the set's name patterns but that the new set
// does not hold (an earlier run's) are removed.
//
// Outside set_begin .. set_commit file names are used as they are.
//
// The processes of a run divided among several write one set: process 0
// begins and commits it; the others join it (set_join) and make their own
// files as set_open says, while the files several of them write are made by
// process 0 and noted by the others where it made them (set_note_file). At
// the end process 0 takes in every other process's list of the files it made
// (set_list_files, set_add_files) and commits the whole.
#pragma once

#include <string>
#include <vector>

constexpr const char* kSetTempSuffix = ".part";

// The stem of the conversion's set: Fparam.out_dir + "/" + Fparam.out_prefix.
std::string output_stem();

// Takes the lock of the set `stem`. Returns 0, or 1 after an error record
// naming the set and its folder (another run holds it, or the lock file can
// not be made); with `quiet`, 1 without a record.
int set_lock(const std::string& stem, bool quiet = false);

// Starts writing the set `stem` (whose lock this run holds): the temporary
// files an interrupted run of the set left are removed. Returns 0, or 255
// after an error record.
int set_begin(const std::string& stem);

// Takes part in writing the set `stem` that another process of the run
// began: nothing in the folder is touched. `fresh` is set_fresh() there.
void set_join(const std::string& stem, bool fresh);

// True when set_begin found none of the set's names in the folder (every
// file but the .mxv then goes under its own name).
bool set_fresh();

// Notes that the file `name` of the set being written was made by another
// process of the run, under its temporary name or not, so that set_open
// and set_file_path take it where it is. False when memory is short.
bool set_note_file(const std::string& name, bool temporary);

// The files this process made in the set being written, as bytes for
// set_add_files. False when memory is short.
bool set_list_files(std::vector<char>& list);
// Adds the files of another process's set_list_files to those the commit
// puts in place. False (nothing or part added) when the list is damaged or
// memory is short.
bool set_add_files(const std::vector<char>& list);

// The name under which the output file `name` is written now: for a file
// of the set being written, `name` itself or `name` plus kSetTempSuffix, as
// set_open chose (the temporary name for a file not made yet); else `name`.
std::string set_file_path(const std::string& name);

// Opens the output file `name` to write, anew or (`append`) to append:
// a file descriptor, or -1 with errno set. A file of the set being written
// that is not made yet is made under its name when the name is free, else
// (an earlier file holds it) under its temporary name, always exclusively
// and never through a symlink; the set's .mxv always goes under its
// temporary name. Thread-safe. Other files are opened as they are
// (created or truncated).
int set_open(const std::string& name, bool append);

// Commits the set being written (see above) and logs how many stale files
// were removed. Returns 0, or 255 after an error record.
int set_commit();

// True between set_begin and set_commit (or set_abandon).
bool set_writing();

// Removes the set `stem` (whose lock this run holds) as a set with no files
// would replace it: its .mxv, then every file of its names, logging how
// many. Nothing is logged when the folder holds none. Returns 0, or 255
// after an error record.
int set_remove(const std::string& stem);

// Stops writing the set without a commit: after a failure (its temporary
// files stay, for the next run of the set to remove), or on a process that
// leaves the commit to process 0.
void set_abandon();

// Abandons any set being written and lets go of every lock taken.
void set_release();

// True when `rest`, a file name with the set's prefix cut off, is one of
// the names an output set can hold: ".mxv", ".kinds.json", "_coord.dat",
// "_connect.dat", "_SSSSS_value.dat", "_GGGGGGG_OOOOOOO.dat",
// "_NNNNNNN_VVVVVVV_coord.dat" and "..._connect.dat",
// "_SSSSS_NNNNNNN_VVVVVVV.zorml", "..._value.dat" and "..._value.KKK.tmp",
// each also with kSetTempSuffix (number fields at least as wide as shown).
bool set_name_matches(const std::string& rest);
