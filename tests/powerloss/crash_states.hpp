// The states of a node folder that a power loss during a recorded run could
// leave (Linux file systems as ALICE models them, and disks whose writes are
// atomic per 512-byte sector at most).
//
// At every point of the run (every prefix of its log), what was flushed stays:
// a file's writes and truncations once the file was flushed, a folder's
// entries (creations, renames, removals, new folders) once the folder was
// flushed. Each change that was not flushed yet may be kept or lost
// independently of the others, and a write may be torn: kept up to the first
// 512-byte or 4-KiB boundary of the file that it crosses, lost beyond it.
//
// The combinations of unflushed changes are bounded; the prefixes are all
// visited. At each prefix: all kept, all lost, each one lost alone, each write
// torn alone (at either boundary), and `random_per_prefix` random choices.
#ifndef TRELMOVANE_TESTS_POWERLOSS_CRASH_STATES_HPP
#define TRELMOVANE_TESTS_POWERLOSS_CRASH_STATES_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "powerloss/file_log.hpp"

namespace trelmovane::testing {

struct CrashState {
  std::size_t prefix;   // how many calls of the log were made before the power went
  std::string variant;  // which of the unflushed changes were kept: "all kept", "lost #3"...
  Snapshot folder;
};

struct ExplorationOptions {
  std::size_t random_per_prefix = 2;
  std::uint64_t seed = 1;
};

// Calls `visit` with each state of a run that started from `initial` (taken
// to be on the disk whole) and made `calls`. Returns how many states it built.
std::size_t explore_crash_states(const Snapshot& initial, const std::vector<LoggedCall>& calls,
                                 const ExplorationOptions& options,
                                 const std::function<void(const CrashState&)>& visit);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_POWERLOSS_CRASH_STATES_HPP
