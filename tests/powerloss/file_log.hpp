// The log of a recorded run: every change that the node makes to the files of
// one node folder, through the platform layer and through SQLite (see
// recording_vfs.hpp), in the order made, and the promises that the run's
// operations made on returning. It can also make one write or flush fail.
#ifndef TRELMOVANE_TESTS_POWERLOSS_FILE_LOG_HPP
#define TRELMOVANE_TESTS_POWERLOSS_FILE_LOG_HPP

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/recorder.hpp"

namespace trelmovane::testing {

// One call, with its paths relative to the node folder ("trans/x_tr.atf").
struct LoggedCall {
  platform::FileCall call;
  std::string path;
  std::string to;            // rename only
  std::uint64_t offset = 0;  // write, truncate
  std::string bytes;         // write only
};

// What a database of the node folder holds from the moment an operation
// returned: the rows of `query`, each as its columns joined by "|", joined by
// "\n".
struct Acknowledged {
  std::size_t after;  // the number of calls logged when the operation returned
  std::string file;   // relative to the node folder: "trelmovane.db"
  std::string query;
  std::string rows;
};

// The files (relative path ⇒ content) and folders of a node folder.
struct Snapshot {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
};

// Everything below `folder`, read now.
Snapshot take_snapshot(const std::filesystem::path& folder);

// Writes `snapshot` into the existing, empty folder `folder`.
void write_snapshot(const Snapshot& snapshot, const std::filesystem::path& folder);

class FileLog : public platform::Recorder {
 public:
  // Logs the calls on files below `root` (an existing folder); others pass
  // unlogged.
  explicit FileLog(const std::filesystem::path& root);

  int record(const platform::RecordedCall& call) override;

  // Makes the write or flush number `index` (counted from 0 among the writes
  // and file flushes below the root) fail with the errno value `error`.
  void fail_at(std::size_t index, int error);
  // Whether the failure asked for by fail_at was dealt out.
  bool failed() const;
  // The file whose call failed.
  std::string failed_file() const;
  // How many writes and flushes were logged.
  std::size_t writes_and_syncs() const;

  // Notes that the operation that just returned made `query` on the database
  // `file` (relative to the root) yield `rows` from now on.
  void acknowledge(std::string file, std::string query, std::string rows);
  // How many calls were logged so far.
  std::size_t size() const;

  const std::vector<LoggedCall>& calls() const { return calls_; }
  const std::vector<Acknowledged>& acknowledged() const { return acknowledged_; }

 private:
  std::optional<std::string> below_root(const std::filesystem::path& path) const;

  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::vector<LoggedCall> calls_;
  std::vector<Acknowledged> acknowledged_;
  std::size_t writes_and_syncs_ = 0;
  std::optional<std::size_t> fail_index_;
  int fail_error_ = 0;
  bool failed_ = false;
  std::string failed_call_;
};

// Sets `log` as the process's recorder while it lives.
class Recording {
 public:
  explicit Recording(FileLog& log) { platform::set_recorder(&log); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  ~Recording() { platform::set_recorder(nullptr); }
};

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_POWERLOSS_FILE_LOG_HPP
