// A log of the node's writes to its own files, for tests that rebuild every
// state a power loss could leave, and a way to make those writes fail.
//
// Every call of the platform layer that changes a file or a folder (creating,
// writing, truncating, flushing, renaming and removing a file, making and
// flushing a folder) is shown to the recorder first, when one is set. No
// recorder is set in production: the cost is then one relaxed atomic load per
// such call.
#ifndef TRELMOVANE_SRC_PLATFORM_RECORDER_HPP
#define TRELMOVANE_SRC_PLATFORM_RECORDER_HPP

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace trelmovane::platform {

// What a call does to the disk.
enum class FileCall {
  create,       // a new empty file at `path` (an existing file is left as it is)
  write,        // `bytes` written at `offset` of the file `path`
  truncate,     // the file `path` cut (or grown) to `offset` bytes
  sync,         // the file `path`'s content flushed to the disk
  rename,       // the entry `path` renamed to `to`, replacing what stood there
  remove,       // the entry `path` removed
  make_folder,  // a new empty folder at `path`
  sync_folder,  // the folder `path`'s entries flushed to the disk
};

// One call, about to be made. The references stay valid during record() only.
struct RecordedCall {
  FileCall call;
  const std::filesystem::path& path;
  const std::filesystem::path* to = nullptr;  // rename only
  std::uint64_t offset = 0;                   // write: where; truncate: the new size
  std::string_view bytes = {};                // write only
};

// Receives the calls. It may be called from any thread, and must not call the
// platform layer's writing functions itself.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Called before the call is made. Returns 0 to let it go ahead, or an errno
  // value (EIO, ENOSPC...) to have it fail with that error without being made,
  // as though the system had refused it.
  virtual int record(const RecordedCall& call) = 0;
};

// Sets the recorder of the process (none: nullptr). The caller keeps it alive
// until it is set back to nullptr, and sets it while no other thread writes.
void set_recorder(Recorder* recorder) noexcept;

namespace detail {

extern std::atomic<Recorder*> active_recorder;

// The recorder set, or nullptr: the one check that every writing call makes.
inline Recorder* recorder() noexcept { return active_recorder.load(std::memory_order_relaxed); }

// Shows `call` to the recorder, when one is set: the errno value that the
// call must fail with, or 0.
inline int record(const RecordedCall& call) {
  Recorder* const active = recorder();
  return active == nullptr ? 0 : active->record(call);
}

}  // namespace detail
}  // namespace trelmovane::platform

#endif  // TRELMOVANE_SRC_PLATFORM_RECORDER_HPP
