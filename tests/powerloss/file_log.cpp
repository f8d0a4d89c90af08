/*
 * Reads and writes a folder as maps of relative names, and logs the calls on files below a root
 * under such names too, so that a log can be replayed over a snapshot. FileLog::record drops the
 * calls outside the root and either appends a call or answers with the error that fail_at asked
 * for. acknowledge ties a promise to the number of calls logged by then, read under the mutex that
 * record appends under.
 */
#include "powerloss/file_log.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "platform/platform.hpp"

namespace trelmovane::testing {

Snapshot take_snapshot(const std::filesystem::path& folder) {
  Snapshot snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = platform::generic_utf8_of(entry.path().lexically_relative(folder));
    if (entry.is_directory()) {
      snapshot.folders.insert(name);
    } else if (entry.is_regular_file()) {
      snapshot.files[name] = platform::read_file(entry.path());
    }
  }
  return snapshot;
}

void write_snapshot(const Snapshot& snapshot, const std::filesystem::path& folder) {
  // Folders come first, since opening a file does not make the folder that holds it.
  for (const std::string& name : snapshot.folders) {
    std::filesystem::create_directories(folder / platform::path_from_utf8(name));
  }
  for (const auto& [name, content] : snapshot.files) {
    std::ofstream out(folder / platform::path_from_utf8(name), std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushed here because the stream's destructor would hide a failure; a failed open shows here
    // too.
    if (!out.flush()) throw std::runtime_error("cannot write the state's file " + name);
  }
}

FileLog::FileLog(const std::filesystem::path& root) : root_(std::filesystem::canonical(root)) {}

std::optional<std::string> FileLog::below_root(const std::filesystem::path& path) const {
  // Works on the text of the path, so a file that is already gone still gets its name.
  const std::filesystem::path relative =
      std::filesystem::absolute(path).lexically_normal().lexically_relative(root_);
  if (relative.empty() || *relative.begin() == ".." || relative == ".") {
    // The root itself is a folder whose entries count: "." names it.
    if (relative == ".") return std::string(".");
    return std::nullopt;
  }
  return platform::generic_utf8_of(relative);
}

int FileLog::record(const platform::RecordedCall& call) {
  const std::optional<std::string> path = below_root(call.path);
  if (!path) return 0;
  const std::lock_guard lock(mutex_);
  const bool counted =
      call.call == platform::FileCall::write || call.call == platform::FileCall::sync;
  // The counter moves past the index as it matches, so the error is dealt out once: with index 2
  // the third counted call fails and the fourth goes through. The failed call is counted but not
  // logged.
  if (counted && fail_index_ && writes_and_syncs_++ == *fail_index_) {
    failed_ = true;
    failed_call_ = *path;
    return fail_error_;
  }
  if (counted && !fail_index_) ++writes_and_syncs_;
  LoggedCall logged{call.call, *path, {}, call.offset, std::string(call.bytes)};
  // A target outside the root is logged as an empty name.
  if (call.to != nullptr) logged.to = below_root(*call.to).value_or("");
  calls_.push_back(std::move(logged));
  return 0;
}

void FileLog::fail_at(std::size_t index, int error) {
  const std::lock_guard lock(mutex_);
  fail_index_ = index;
  fail_error_ = error;
}

bool FileLog::failed() const {
  const std::lock_guard lock(mutex_);
  return failed_;
}

std::string FileLog::failed_file() const {
  const std::lock_guard lock(mutex_);
  return failed_call_;
}

std::size_t FileLog::writes_and_syncs() const {
  const std::lock_guard lock(mutex_);
  return writes_and_syncs_;
}

void FileLog::acknowledge(std::string file, std::string query, std::string rows) {
  const std::lock_guard lock(mutex_);
  acknowledged_.push_back({calls_.size(), std::move(file), std::move(query), std::move(rows)});
}

std::size_t FileLog::size() const {
  const std::lock_guard lock(mutex_);
  return calls_.size();
}

}  // namespace trelmovane::testing
