// The threaded form of count_in_all_subvolumes (subvolume_lists.h), beside
// the plain loop that stays the reference.
#pragma once

#include <vector>

// Chunks of consecutive sub-volumes of about equal element counts build
// their node blocks side by side, then the blocks are placed at their
// running offsets: the same arrays and counts as the plain loop, with
// m_subvolume_nodes and m_subvolume_trans sized to the node total. `rows`
// receives one entry per sub-volume, 1 when its node list is its elements'
// connection rows one after another (left empty without the memory). False
// when the plain loop must run instead: a mesh too small for threads,
// memory short, or anything the plain loop would report.
bool lists_on_threads(long long& noff, long long& eoff, std::vector<char>& rows);
