#include "node_folder/storage_walk.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "detail/warnings.hpp"
#include "platform/platform.hpp"
#include "trelmovane/node_folder.hpp"

namespace trelmovane::node_folder::detail {
namespace {

using platform::EntryType;
using platform::Folder;

constexpr std::string_view kDataFolder = "./data/";

std::atomic<std::uint64_t> walks_made{0};

// Owned storage is every path that begins with "./data/local". Below the data
// folder that is every path whose first component begins with "local", so the
// test is made once per entry of the data folder and holds for its subtree.
bool owned_name(std::string_view name) { return name.starts_with("local"); }

// Folders that the walk keeps open at most, the deepest ones on its way down.
// A tree may be deeper than the process has descriptors, so the others are
// closed and opened again, from the nearest one still open, when the walk
// comes back to them for their next subfolder.
constexpr std::size_t kOpenFolders = 16;

// The walk reads each folder once and asks for the size of each counted entry
// once, relative to its open folder, so that no long path is resolved and no
// path text is built unless a message needs it. The entry type that the
// listing reports spares a size query for folders and links. Every folder
// below the data folder is opened by its name within its parent, refusing a
// symbolic link, never by its path.
class StorageWalk {
 public:
  StorageWalk(const trelmovane::detail::NodeState& node, Storage counted)
      : node_(node), counted_(counted) {}

  std::int64_t total() {
    // The data folder itself may be reached through a link, as any path may;
    // only links found inside it are left alone. A folder that cannot be
    // listed is skipped silently.
    std::optional<Folder> data =
        Folder::open(node_.in_working_directory(platform::path_from_utf8(kDataFolder)));
    if (!data) return 0;
    enter("", std::string(kDataFolder), std::move(*data));
    // Top-down: a folder's files are counted when it is entered, then its
    // subfolders are entered one after the other in listing order, each with
    // its whole subtree before the next.
    while (!stack_.empty()) {
      Visit& visit = stack_.back();
      if (visit.next == visit.subfolders.size()) {
        stack_.pop_back();
        continue;
      }
      const std::string& name = visit.subfolders[visit.next++];
      const Folder* parent = reopen_top();
      if (parent == nullptr) {
        visit.next = visit.subfolders.size();  // the folder has gone meanwhile
        continue;
      }
      if (std::optional<Folder> subfolder = open_subfolder(*parent, visit.path, name)) {
        enter(name, visit.path + name + '/', std::move(*subfolder));
      }
    }
    return total_;
  }

 private:
  // A folder on the way down from the data folder to the one being walked.
  struct Visit {
    std::string name;                     // within its parent
    std::string path;                     // from the working folder, ending in '/'
    std::vector<std::string> subfolders;  // in listing order
    std::size_t next = 0;                 // the subfolder to enter next
    std::optional<Folder> folder;         // open while among the deepest
  };

  // Lists `folder`, counting its files, and puts it on the way down. (The
  // arguments are copies: the way down may move in memory.)
  void enter(std::string name, std::string path, Folder folder) {
    Visit visit;
    visit.name = std::move(name);
    visit.path = std::move(path);
    list(folder, visit);
    visit.folder = std::move(folder);
    stack_.push_back(std::move(visit));
    if (stack_.size() > kOpenFolders) stack_[stack_.size() - 1 - kOpenFolders].folder.reset();
  }

  // Counts the files of the folder and notes its subfolders. A listing that
  // breaks off keeps what it read: the folder is then only partly readable,
  // which the walk treats like an unreadable one.
  void list(Folder& folder, Visit& visit) {
    const bool data_folder = stack_.empty();
    while (const std::optional<platform::FolderEntry> entry = folder.next_entry()) {
      if (data_folder && (owned_name(entry->name) != (counted_ == Storage::owned))) continue;
      if (entry->type == EntryType::folder) {
        visit.subfolders.emplace_back(entry->name);
      } else if (entry->type != EntryType::symbolic_link) {
        count_entry(folder, visit, entry->name);
      }
    }
  }

  // An entry that the listing did not report as a folder or a link (or whose
  // type it did not know): its size, unless it turns out to be either.
  void count_entry(const Folder& folder, Visit& visit, std::string_view name) {
    const std::optional<platform::EntryStatus> status = folder.entry_status(name);
    if (!status) {
      trelmovane::detail::warn_words(kMissingFileWarning, visit.path + std::string(name));
    } else if (status->type == EntryType::folder) {
      visit.subfolders.emplace_back(name);
    } else if (status->type != EntryType::symbolic_link) {
      add(status->size);
    }
  }

  // The deepest folder on the way down, opened again by name from the
  // nearest open one above it when it was closed; none when one of them can
  // no longer be opened.
  const Folder* reopen_top() {
    std::size_t open = stack_.size() - 1;
    while (!stack_[open].folder && open > 0) --open;
    if (!stack_[open].folder) {
      stack_[open].folder = Folder::open(kDataFolder);
      if (!stack_[open].folder) return nullptr;
    }
    for (std::size_t index = open + 1; index < stack_.size(); ++index) {
      stack_[index].folder =
          open_subfolder(*stack_[index - 1].folder, stack_[index - 1].path, stack_[index].name);
      if (!stack_[index].folder) return nullptr;
      if (index >= kOpenFolders) stack_[index - kOpenFolders].folder.reset();
    }
    return &*stack_.back().folder;
  }

  // Links are not followed. A failure that stops the walk names the folder
  // by its path from the working folder.
  static std::optional<Folder> open_subfolder(const Folder& folder, const std::string& path,
                                              const std::string& name) {
    try {
      return folder.open_subfolder(name);
    } catch (const std::system_error& error) {
      throw std::system_error(error.code(), "cannot list the folder " + path + name);
    }
  }

  // Sparse files may claim any size: a sum beyond the 64-bit range stays at
  // its largest value rather than wrap around to a small or negative total.
  void add(std::int64_t size) {
    total_ = size > kStorageSizeTooLarge - total_ ? kStorageSizeTooLarge : total_ + size;
  }

  const trelmovane::detail::NodeState& node_;
  Storage counted_;
  std::vector<Visit> stack_;
  std::int64_t total_ = 0;
};

}  // namespace

std::int64_t storage_size(const trelmovane::detail::NodeState& node, Storage counted) {
  walks_made.fetch_add(1, std::memory_order_relaxed);
  return StorageWalk(node, counted).total();
}

std::uint64_t storage_walks_made() noexcept { return walks_made.load(std::memory_order_relaxed); }

}  // namespace trelmovane::node_folder::detail
