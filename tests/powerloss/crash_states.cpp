/*
 * Replays a logged run on a model of a disk and, after each prefix of the log, builds the folders
 * that a power loss could bring back. The model keeps names apart from contents: a file's name
 * maps to an inode, an index into the contents. Disk::make resolves paths by the live names and
 * queues the changes; a flush moves those it covers into the durable names and contents. fates_of
 * picks what happens to the changes still queued, and Disk::come_back applies that choice to
 * copies, so the same Disk serves the other states and the next prefix.
 */
#include "powerloss/crash_states.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <utility>

namespace trelmovane::testing {
namespace {

using platform::FileCall;

// The inode of a folder entry that is a folder.
constexpr std::size_t kFolder = std::numeric_limits<std::size_t>::max();
constexpr std::uint64_t kSectorBytes = 512;
constexpr std::uint64_t kPageBytes = 4096;

// The torn fates may be given only to a write that tears_at accepts, since apply_data takes the
// result of tear without asking whether there is one.
enum class Fate { kept, lost, torn_at_sector, torn_at_page };

// A change that was made but not flushed yet.
struct Change {
  // Points into the log given to explore_crash_states, which must not change while the Disk lives.
  const LoggedCall* call;
  std::size_t inode;
  std::string folder;  // a change of names: the folder whose flush makes it last
};

bool changes_names(FileCall call) {
  return call == FileCall::create || call == FileCall::rename || call == FileCall::remove ||
         call == FileCall::make_folder;
}

// The folder that holds `path`: "." for the node folder itself.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Where a write kept up to the first `boundary` of the file that it crosses
// ends; none when it crosses none.
std::optional<std::uint64_t> tear(const LoggedCall& write, std::uint64_t boundary) {
  // The next multiple of `boundary` after the offset: 100 bytes at 500 with 512 give (0 + 1) * 512
  // = 512, below the end 600, so 12 bytes are kept. A write of 512 bytes at 512 gives 1024, its
  // own end, and cannot tear.
  const std::uint64_t cut = (write.offset / boundary + 1) * boundary;
  if (cut >= write.offset + write.bytes.size()) return std::nullopt;
  return cut;
}

void apply_data(const LoggedCall& call, Fate fate, std::string& content) {
  if (call.call == FileCall::truncate) {
    content.resize(call.offset);
    return;
  }
  std::uint64_t end = call.offset + call.bytes.size();
  if (fate == Fate::torn_at_sector) end = *tear(call, kSectorBytes);
  if (fate == Fate::torn_at_page) end = *tear(call, kPageBytes);
  // A kept write may start past the end, as when the write before it was lost: the gap reads as
  // zeros.
  if (content.size() < end) content.resize(end, '\0');
  content.replace(call.offset, end - call.offset, call.bytes, 0, end - call.offset);
}

void apply_name(const Change& change, std::map<std::string, std::size_t>& names) {
  const LoggedCall& call = *change.call;
  switch (call.call) {
    case FileCall::create:
      // An entry already there stays: if a removal was lost but the creation after it was kept,
      // the name still leads to the old inode.
      names.try_emplace(call.path, change.inode);
      break;
    case FileCall::rename:
      names.erase(call.path);
      // Set from the recorded inode, not from the old entry, so a file whose creation was lost
      // still appears under its new name.
      names[call.to] = change.inode;
      break;
    case FileCall::remove:
      names.erase(call.path);
      break;
    case FileCall::make_folder:
      names.try_emplace(call.path, kFolder);
      break;
    default:
      break;
  }
}

// The disk as the run leaves it, call by call: what lasts for sure, and the
// changes that may yet be lost.
class Disk {
 public:
  explicit Disk(const Snapshot& initial) {
    for (const std::string& folder : initial.folders) durable_names_[folder] = kFolder;
    for (const auto& [name, content] : initial.files) {
      durable_names_[name] = contents_.size();
      contents_.push_back(content);
    }
    live_names_ = durable_names_;
  }

  void make(const LoggedCall& call) {
    switch (call.call) {
      case FileCall::create:
        if (live_names_.contains(call.path)) return;
        live_names_[call.path] = contents_.size();
        // Starts empty and gets its bytes only from flush_file: contents_ holds what was flushed,
        // not what is pending. Inodes are not reused, so the old content is still there if a
        // removal is lost.
        contents_.emplace_back();
        pending_.push_back({&call, contents_.size() - 1, folder_of(call.path)});
        return;
      case FileCall::write:
      case FileCall::truncate:
        if (const auto found = live_names_.find(call.path); found != live_names_.end()) {
          pending_.push_back({&call, found->second, {}});
        }
        return;
      case FileCall::sync:
        if (const auto found = live_names_.find(call.path); found != live_names_.end()) {
          flush_file(found->second);
        }
        return;
      case FileCall::rename:
        if (const auto found = live_names_.find(call.path); found != live_names_.end()) {
          const std::size_t inode = found->second;
          live_names_.erase(found);
          live_names_[call.to] = inode;
          // One change for both names, filed under the target's folder: flushing only the source's
          // folder leaves the rename pending.
          pending_.push_back({&call, inode, folder_of(call.to)});
        }
        return;
      case FileCall::remove:
        live_names_.erase(call.path);
        pending_.push_back({&call, kFolder, folder_of(call.path)});
        return;
      case FileCall::make_folder:
        live_names_[call.path] = kFolder;
        pending_.push_back({&call, kFolder, folder_of(call.path)});
        return;
      case FileCall::sync_folder:
        flush_folder(call.path);
        return;
    }
  }

  const std::vector<Change>& pending() const { return pending_; }

  // The folder as it comes back with the pending changes' `fates`.
  Snapshot come_back(const std::vector<Fate>& fates) const {
    std::map<std::string, std::size_t> names = durable_names_;
    std::map<std::size_t, std::string> changed;
    for (std::size_t index = 0; index < pending_.size(); ++index) {
      const Change& change = pending_[index];
      if (fates[index] == Fate::lost) continue;
      if (changes_names(change.call->call)) {
        apply_name(change, names);
        continue;
      }
      // The first kept change of an inode starts from its flushed content; later ones build on
      // that copy in log order.
      auto [content, added] = changed.try_emplace(change.inode);
      if (added) content->second = contents_[change.inode];
      apply_data(*change.call, fates[index], content->second);
    }
    Snapshot snapshot;
    for (const auto& [name, inode] : names) {
      // Flushing a folder makes its entries last but not its own name: with "a" lost, "a/b" must
      // not come back either.
      if (!reachable(name, names)) continue;
      if (inode == kFolder) {
        snapshot.folders.insert(name);
      } else {
        const auto content = changed.find(inode);
        snapshot.files[name] = content != changed.end() ? content->second : contents_[inode];
      }
    }
    return snapshot;
  }

 private:
  // Leaves names alone: a new file that was flushed can still vanish as long as its folder was
  // not.
  void flush_file(std::size_t inode) {
    // The predicate applies each matching change before dropping it; the rest stay in log order,
    // which come_back needs.
    std::erase_if(pending_, [&](const Change& change) {
      if (changes_names(change.call->call) || change.inode != inode) return false;
      apply_data(*change.call, Fate::kept, contents_[inode]);
      return true;
    });
  }

  void flush_folder(const std::string& folder) {
    std::erase_if(pending_, [&](const Change& change) {
      if (!changes_names(change.call->call) || change.folder != folder) return false;
      apply_name(change, durable_names_);
      return true;
    });
  }

  // Whether every folder on the way to `name` is there.
  static bool reachable(const std::string& name, const std::map<std::string, std::size_t>& names) {
    for (std::string folder = folder_of(name); folder != "."; folder = folder_of(folder)) {
      const auto found = names.find(folder);
      if (found == names.end() || found->second != kFolder) return false;
    }
    return true;
  }

  std::vector<std::string> contents_;  // by inode
  std::map<std::string, std::size_t> durable_names_;
  std::map<std::string, std::size_t> live_names_;
  std::vector<Change> pending_;
};

bool tears_at(const Change& change, std::uint64_t boundary) {
  return change.call->call == FileCall::write && tear(*change.call, boundary).has_value();
}

// The fates of one prefix's states, each with its name.
std::vector<std::pair<std::string, std::vector<Fate>>> fates_of(const std::vector<Change>& pending,
                                                                std::size_t random_count,
                                                                std::mt19937_64& random) {
  // Three pending changes, one of them a write that crosses both boundaries, and a random_count of
  // 2 give 1 + 1 + 3 + 2 + 2 = 9 states.
  const std::size_t count = pending.size();
  std::vector<std::pair<std::string, std::vector<Fate>>> all;
  all.emplace_back("all kept", std::vector<Fate>(count, Fate::kept));
  if (count == 0) return all;
  all.emplace_back("all lost", std::vector<Fate>(count, Fate::lost));
  const auto alone = [&](std::size_t index, Fate fate, const char* what) {
    std::vector<Fate> fates(count, Fate::kept);
    fates[index] = fate;
    all.emplace_back(std::string(what) + " #" + std::to_string(index), std::move(fates));
  };
  for (std::size_t index = 0; index < count; ++index) {
    // With one change pending, losing it alone is "all lost" already.
    if (count > 1) alone(index, Fate::lost, "lost");
    if (tears_at(pending[index], kSectorBytes)) alone(index, Fate::torn_at_sector, "torn at 512");
    if (tears_at(pending[index], kPageBytes)) alone(index, Fate::torn_at_page, "torn at 4096");
  }
  for (std::size_t round = 0; count > 1 && round < random_count; ++round) {
    std::vector<Fate> fates(count);
    for (std::size_t index = 0; index < count; ++index) {
      // Draws 0 and 1 keep the change, 2 loses it, and 3 tears it at a sector or, where it cannot
      // tear, loses it. The standard fixes the sequence of mt19937_64, so a plain remainder gives
      // the same choices with each library.
      const std::uint64_t draw = random() % 4;
      fates[index] = draw < 2                                 ? Fate::kept
                     : draw == 2                              ? Fate::lost
                     : tears_at(pending[index], kSectorBytes) ? Fate::torn_at_sector
                                                              : Fate::lost;
    }
    all.emplace_back("random " + std::to_string(round), std::move(fates));
  }
  return all;
}

}  // namespace

std::size_t explore_crash_states(const Snapshot& initial, const std::vector<LoggedCall>& calls,
                                 const ExplorationOptions& options,
                                 const std::function<void(const CrashState&)>& visit) {
  // One generator runs through all prefixes: to get a random state again, explore the same log
  // with the same seed and random_per_prefix.
  std::mt19937_64 random(options.seed);
  Disk disk(initial);
  std::size_t built = 0;
  // Prefix 0 is the initial folder before the first call, so n calls give n + 1 prefixes.
  for (std::size_t prefix = 0; prefix <= calls.size(); ++prefix) {
    if (prefix > 0) disk.make(calls[prefix - 1]);
    for (auto& [variant, fates] : fates_of(disk.pending(), options.random_per_prefix, random)) {
      visit(CrashState{prefix, std::move(variant), disk.come_back(fates)});
      ++built;
    }
  }
  return built;
}

}  // namespace trelmovane::testing
