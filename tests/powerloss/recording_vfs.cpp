/*
 * Puts a thin layer between SQLite and its default VFS. vfs_open lays out one allocation as a
 * wrapper followed by the base VFS's own file. From then on SQLite reaches the file_* functions
 * through kMethods, and each finds the base file through the wrapper and forwards the call.
 * Writes, truncations, flushes and removals go to the recorder first, and a nonzero answer ends
 * the call before the base VFS sees it. Creations and folder flushes are recorded once the base
 * VFS has succeeded. Everything relies on base_vfs, which register_recording_vfs sets before
 * SQLite can call in.
 */
#include "powerloss/recording_vfs.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "platform/recorder.hpp"

namespace trelmovane::testing {
namespace {

using platform::FileCall;

// Not owned. The callbacks use it without a null check, because registration fails when there is
// no default VFS.
sqlite3_vfs* base_vfs = nullptr;

// A file of this VFS: the base VFS's file follows it in the same allocation.
struct RecordingFile {
  sqlite3_file file;  // first: SQLite sees this
  sqlite3_file* base;
  const char* name;       // SQLite's, valid while the file is open; null for a temporary file
  bool sync_folder_once;  // the unix VFS flushes the folder after a new journal's first flush
};

// Valid only for a file that vfs_open has set up: the cast works because `file` is the first
// member and so shares the wrapper's address.
RecordingFile& recording(sqlite3_file* file) { return *reinterpret_cast<RecordingFile*>(file); }

// Shows a call on the file `name` to the recorder: the errno value that the
// call must fail with, or 0.
int record(const char* name, FileCall call, std::uint64_t offset = 0, std::string_view bytes = {}) {
  if (name == nullptr || platform::detail::recorder() == nullptr) return 0;
  const std::filesystem::path path(name);
  return platform::detail::record({.call = call, .path = path, .offset = offset, .bytes = bytes});
}

// Called after the base VFS has done the flush, so the recorder's answer is not used. For
// "data/a.db-journal" the folder logged is "data".
void record_folder_sync(const char* name) {
  if (name == nullptr || platform::detail::recorder() == nullptr) return;
  const std::filesystem::path folder = std::filesystem::path(name).parent_path();
  platform::detail::record({.call = FileCall::sync_folder, .path = folder});
}

// `code` names the failed operation: EIO in file_write becomes SQLITE_IOERR_WRITE, while ENOSPC
// gives SQLITE_FULL in whichever call it strikes.
int io_error(int error, int code) { return error == ENOSPC ? SQLITE_FULL : code; }

// Frees nothing: wrapper and base file share an allocation that belongs to SQLite.
int file_close(sqlite3_file* file) {
  return recording(file).base->pMethods->xClose(recording(file).base);
}

int file_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  sqlite3_file* base = recording(file).base;
  return base->pMethods->xRead(base, out, amount, offset);
}

int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  RecordingFile& self = recording(file);
  // A view of SQLite's buffer, not a copy, good only for the duration of this call.
  const std::string_view bytes(static_cast<const char*>(data), static_cast<std::size_t>(amount));
  if (const int error =
          record(self.name, FileCall::write, static_cast<std::uint64_t>(offset), bytes)) {
    return io_error(error, SQLITE_IOERR_WRITE);
  }
  return self.base->pMethods->xWrite(self.base, data, amount, offset);
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  RecordingFile& self = recording(file);
  // The new size travels in the offset field: cutting a file to 4096 bytes is recorded with offset
  // 4096.
  if (const int error = record(self.name, FileCall::truncate, static_cast<std::uint64_t>(size))) {
    return io_error(error, SQLITE_IOERR_TRUNCATE);
  }
  return self.base->pMethods->xTruncate(self.base, size);
}

int file_sync(sqlite3_file* file, int flags) {
  RecordingFile& self = recording(file);
  if (const int error = record(self.name, FileCall::sync)) {
    return io_error(error, SQLITE_IOERR_FSYNC);
  }
  const int rc = self.base->pMethods->xSync(self.base, flags);
  // The flag falls only after a successful flush, so a failed first flush leaves the folder entry
  // to the next one. The file's flush always precedes the folder's in the log.
  if (rc == SQLITE_OK && self.sync_folder_once) {
    self.sync_folder_once = false;
    record_folder_sync(self.name);
  }
  return rc;
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  sqlite3_file* base = recording(file).base;
  return base->pMethods->xFileSize(base, size);
}

int file_lock(sqlite3_file* file, int level) {
  sqlite3_file* base = recording(file).base;
  return base->pMethods->xLock(base, level);
}

int file_unlock(sqlite3_file* file, int level) {
  sqlite3_file* base = recording(file).base;
  return base->pMethods->xUnlock(base, level);
}

int file_check_reserved_lock(sqlite3_file* file, int* reserved) {
  sqlite3_file* base = recording(file).base;
  return base->pMethods->xCheckReservedLock(base, reserved);
}

int file_control(sqlite3_file* file, int operation, void* argument) {
  sqlite3_file* base = recording(file).base;
  return base->pMethods->xFileControl(base, operation, argument);
}

// SQLite plans its journaling and flushes by the sector size and the device characteristics.
// Passing on the base file's answers keeps the logged sequence the one it would make without the
// wrapper.
int file_sector_size(sqlite3_file* file) {
  sqlite3_file* base = recording(file).base;
  return base->pMethods->xSectorSize(base);
}

int file_device_characteristics(sqlite3_file* file) {
  sqlite3_file* base = recording(file).base;
  return base->pMethods->xDeviceCharacteristics(base);
}

// Version 1: no shared memory (the node keeps a rollback journal) and no
// memory-mapped reads, whose pages would bypass xWrite.
const sqlite3_io_methods kMethods = {
    1,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved_lock,
    file_control,
    file_sector_size,
    file_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool journal_type(int flags) {
  return (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL)) != 0;
}

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  RecordingFile& self = recording(file);
  // SQLite closes a file whose pMethods is set even if opening it failed. Null until the base file
  // is open keeps file_close away from an unopened base.
  self.file.pMethods = nullptr;
  // The first byte past the wrapper, within the room that szOsFile reserves. With 8-byte pointers
  // the wrapper takes 32 bytes, so the base file starts at byte 32.
  self.base = reinterpret_cast<sqlite3_file*>(&self + 1);
  // A file deleted on close gets no name, which keeps all its calls out of the log.
  self.name = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0 ? nullptr : name;
  const bool creates = (flags & SQLITE_OPEN_CREATE) != 0;
  self.sync_folder_once = creates && journal_type(flags);
  // Must be asked before xOpen, which may create the file and so make the answer true every time.
  const bool existed = name != nullptr && platform::exists(name);
  const int rc = base_vfs->xOpen(base_vfs, name, self.base, flags, out_flags);
  if (rc != SQLITE_OK) return rc;
  self.file.pMethods = &kMethods;
  if (creates && !existed) record(self.name, FileCall::create);
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_folder) {
  if (const int error = record(name, FileCall::remove)) return io_error(error, SQLITE_IOERR_DELETE);
  const int rc = base_vfs->xDelete(base_vfs, name, sync_folder);
  // Logged after the removal, so the log has a point between the two where the removal is not yet
  // lasting.
  if (rc == SQLITE_OK && sync_folder != 0) record_folder_sync(name);
  return rc;
}

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* result) {
  return base_vfs->xAccess(base_vfs, name, flags, result);
}

int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return base_vfs->xFullPathname(base_vfs, name, size, out);
}

int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  return base_vfs->xRandomness(base_vfs, size, out);
}

int vfs_sleep(sqlite3_vfs*, int microseconds) { return base_vfs->xSleep(base_vfs, microseconds); }

int vfs_current_time(sqlite3_vfs*, double* now) { return base_vfs->xCurrentTime(base_vfs, now); }

int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return base_vfs->xGetLastError(base_vfs, size, out);
}

int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* now) {
  return base_vfs->xCurrentTimeInt64(base_vfs, now);
}

// Static because SQLite keeps a pointer to it instead of a copy. Members that registration does
// not set stay null.
sqlite3_vfs recording_vfs = {};

}  // namespace

void register_recording_vfs() {
  static std::once_flag once;
  // An exception leaves the flag unset, so a later call tries again.
  std::call_once(once, [] {
    // Must come before the registration below: afterwards the default would be this VFS itself,
    // and each call would forward to itself without end.
    base_vfs = sqlite3_vfs_find(nullptr);
    if (base_vfs == nullptr) throw std::runtime_error("SQLite has no default VFS");
    // SQLite looks at xCurrentTimeInt64 only from version 2 on.
    recording_vfs.iVersion = 2;
    recording_vfs.szOsFile = static_cast<int>(sizeof(RecordingFile)) + base_vfs->szOsFile;
    recording_vfs.mxPathname = base_vfs->mxPathname;
    recording_vfs.zName = "trelmovane-recording";
    recording_vfs.xOpen = vfs_open;
    recording_vfs.xDelete = vfs_delete;
    recording_vfs.xAccess = vfs_access;
    recording_vfs.xFullPathname = vfs_full_pathname;
    recording_vfs.xRandomness = vfs_randomness;
    recording_vfs.xSleep = vfs_sleep;
    recording_vfs.xCurrentTime = vfs_current_time;
    recording_vfs.xGetLastError = vfs_last_error;
    recording_vfs.xCurrentTimeInt64 = vfs_current_time_int64;
    // The 1 makes it the default, so connections opened without a VFS name, as in rows_of, pass
    // through it.
    if (sqlite3_vfs_register(&recording_vfs, 1) != SQLITE_OK) {
      throw std::runtime_error("cannot register the recording VFS");
    }
  });
}

}  // namespace trelmovane::testing
