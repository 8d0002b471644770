// Process-wide guards of a run against faults that would otherwise end it
// without a word: a closed standard output and exceptions that nothing
// catches.
#pragma once

// Ignores SIGPIPE (a write to a closed pipe then fails, and progress text
// on standard output is not data) and installs a terminate handler: an
// exception that leaves a thread ends the run with status 1 and a record
// in the error file, "can not allocate memory(...)." for a failed
// allocation.
void install_fault_guards();

// The record of an allocation that failed outside any stage that reports
// it: "can not allocate memory(WHAT).".
void log_allocation_failure(const char* what);
