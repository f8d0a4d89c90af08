// An SQLite VFS over the system's default one that shows each change SQLite
// makes to a file (a creation, a write, a truncation, a flush, a removal) to
// the platform layer's recorder (platform/recorder.hpp), so that one log holds
// the node's database, its journal and its other files in the order written.
// A failure that the recorder asks for is returned to SQLite as the I/O error
// of that call (SQLITE_FULL for ENOSPC).
//
// The folder flushes that the unix VFS makes on its own are logged too: after
// the first flush of a journal it has created, and after a removal that SQLite
// asks to make lasting.
#ifndef TRELMOVANE_TESTS_POWERLOSS_RECORDING_VFS_HPP
#define TRELMOVANE_TESTS_POWERLOSS_RECORDING_VFS_HPP

namespace trelmovane::testing {

// Registers the VFS as SQLite's default, once per process. With no recorder
// set it passes every call on unchanged.
void register_recording_vfs();

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_POWERLOSS_RECORDING_VFS_HPP
