// The conversion driver: geometry stage, sub-volume set-up and geometry
// output, time-step loop, repeated per element type for mixed meshes.
#pragma once

// Converts the data set described by Fparam. Returns 0 on success and 255
// after a failure (whose cause is in the error file).
int filter_convert();
