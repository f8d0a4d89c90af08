#include "exchange/storage_walk.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "detail/console.hpp"
#include "platform/platform.hpp"

namespace trelmovane::detail {
namespace {

using platform::EntryType;
using platform::Folder;

constexpr std::string_view kDataFolder = "./data/";

std::atomic<std::uint64_t> walks_made{0};

// Owned storage is every path that begins with "./data/local". Below the data
// folder that is every path whose first component begins with "local", so the
// test is made once per entry of the data folder and holds for its subtree.
bool owned_name(std::string_view name) { return name.starts_with("local"); }

// The walk reads each folder once and asks for the size of each counted entry
// once, relative to its open folder, so no path is resolved twice and no path
// text is built unless a message needs it. The entry type that the listing
// reports spares a size query for folders and links.
class StorageWalk {
 public:
  explicit StorageWalk(Storage counted) : counted_(counted), path_(kDataFolder) {}

  std::int64_t total() {
    // The data folder itself may be reached through a link, as any path may;
    // only links found inside it are left alone. A folder that cannot be
    // listed is skipped silently.
    if (std::optional<Folder> data = Folder::open(path_)) visit(*data, true);
    return total_;
  }

 private:
  // Counts the files of `folder` (whose path is path_), then walks its
  // subfolders in listing order, so that warnings come out top-down.
  void visit(Folder& folder, bool data_folder) {
    std::vector<std::string> subfolders;
    // A listing that breaks off keeps what it read: the folder is then only
    // partly readable, which the walk treats like an unreadable one.
    while (const std::optional<platform::FolderEntry> entry = folder.next_entry()) {
      if (data_folder && (owned_name(entry->name) != (counted_ == Storage::owned))) continue;
      if (entry->type == EntryType::folder) {
        subfolders.emplace_back(entry->name);
      } else if (entry->type != EntryType::symbolic_link) {
        count_entry(folder, entry->name, subfolders);
      }
    }
    for (const std::string& name : subfolders) {
      std::optional<Folder> subfolder = open_subfolder(folder, name);
      if (!subfolder) continue;
      const std::size_t length = path_.size();
      path_.append(name).push_back('/');
      visit(*subfolder, false);
      path_.resize(length);
    }
  }

  // An entry that the listing did not report as a folder or a link (or whose
  // type it did not know): its size, unless it turns out to be either.
  void count_entry(const Folder& folder, std::string_view name,
                   std::vector<std::string>& subfolders) {
    const std::optional<platform::EntryStatus> status = folder.entry_status(name);
    if (!status) {
      print_words(kMissingFile, path_ + std::string(name));
    } else if (status->type == EntryType::folder) {
      subfolders.emplace_back(name);
    } else if (status->type != EntryType::symbolic_link) {
      total_ += status->size;
    }
  }

  // Links are not followed. A failure that stops the walk names the folder
  // by its path from the working folder.
  std::optional<Folder> open_subfolder(const Folder& folder, const std::string& name) const {
    try {
      return folder.open_subfolder(name);
    } catch (const std::system_error& error) {
      throw std::system_error(error.code(), "cannot list the folder " + path_ + name);
    }
  }

  Storage counted_;
  std::string path_;  // path text of the folder being listed, ending in '/'
  std::int64_t total_ = 0;
};

}  // namespace

std::int64_t storage_size(Storage counted) {
  walks_made.fetch_add(1, std::memory_order_relaxed);
  return StorageWalk(counted).total();
}

std::int64_t owned_data_file_size(std::string_view name) {
  const std::string path = "data/local/" + std::string(name) + ".aes";
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(platform::path_from_utf8(path), error);
  if (error) {
    print_words(kMissingFile, path);
    return 0;
  }
  return static_cast<std::int64_t>(size);
}

std::uint64_t storage_walks_made() noexcept { return walks_made.load(std::memory_order_relaxed); }

}  // namespace trelmovane::detail
