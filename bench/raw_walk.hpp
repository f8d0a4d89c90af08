// The plain walk of a node's shared storage, the floor of the library's
// storage walk: POSIX calls only.
#ifndef TRELMOVANE_BENCH_RAW_WALK_HPP
#define TRELMOVANE_BENCH_RAW_WALK_HPP

#include <cstdint>

namespace trelmovane::bench {

// The total size of the files below the folder open as `directory_fd`, which
// the walk takes over and closes: one directory read per folder, one size
// query per file, links skipped; at the top (the data folder), its "local*"
// entries left out.
std::int64_t raw_walk(int directory_fd, bool top);

}  // namespace trelmovane::bench

#endif  // TRELMOVANE_BENCH_RAW_WALK_HPP
