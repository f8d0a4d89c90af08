#include "trelmovane/exchange/accept_swicharoo.hpp"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "detail/console.hpp"
#include "store/values.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/locator.hpp"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>
#endif

namespace trelmovane::accept_swicharoo {
namespace {

constexpr std::string_view kDataFolder = "./data/";
constexpr std::string_view kMissingFile = "#Warning: database contains missing file:";

// Owned storage is every path that begins with "./data/local". Below the data
// folder that is every path whose first component begins with "local", so the
// test is made once per entry of the data folder and holds for its subtree.
bool owned_name(std::string_view name) { return name.starts_with("local"); }

enum class Storage { owned, shared };

#ifndef _WIN32

// Running out of descriptors or memory is no unreadable folder: skipping the
// folder silently would give a wrong total.
void fail_when_exhausted(int error, const std::string& path) {
  if (error == EMFILE || error == ENFILE || error == ENOMEM) {
    throw std::system_error(error, std::generic_category(), "cannot list the folder " + path);
  }
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct FolderCloser {
  void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, FolderCloser>;

// The walk reads each folder once and asks for the size of each counted entry
// once, relative to its folder's descriptor, so no path is resolved twice and
// no path text is built unless a warning needs it. The file type that the
// listing reports spares a size query for folders and links.
class StorageWalk {
 public:
  explicit StorageWalk(Storage counted) : counted_(counted), path_(kDataFolder) {}

  std::int64_t total() {
    // The data folder itself may be reached through a link, as any path may;
    // only links found inside it are left alone.
    if (Folder data = open_folder(AT_FDCWD, path_.c_str(), 0)) visit(data.get(), true);
    return total_;
  }

 private:
  // nullptr (after a silent skip) when the folder cannot be listed.
  Folder open_folder(int parent, const char* name, int extra_flags) const {
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags));
    Folder folder(fd.get() < 0 ? nullptr : ::fdopendir(fd.get()));
    if (!folder) {
      fail_when_exhausted(errno, parent == AT_FDCWD ? std::string(name) : path_ + name);
      return nullptr;
    }
    fd.release();
    return folder;
  }

  // Counts the files of `folder` (whose path is path_), then walks its
  // subfolders in listing order, so that warnings come out top-down.
  void visit(DIR* folder, bool data_folder) {
    const int fd = ::dirfd(folder);
    std::vector<std::string> subfolders;
    // A listing that breaks off (EIO) keeps what it read: the folder is then
    // only partly readable, which the walk treats like an unreadable one.
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (data_folder && (owned_name(name) != (counted_ == Storage::owned))) continue;
      if (entry->d_type == DT_DIR) {
        subfolders.emplace_back(name);
      } else if (entry->d_type != DT_LNK) {
        count_entry(fd, entry->d_name, subfolders);
      }
    }
    for (const std::string& name : subfolders) {
      Folder subfolder = open_folder(fd, name.c_str(), O_NOFOLLOW);
      if (!subfolder) continue;
      const std::size_t length = path_.size();
      path_.append(name).push_back('/');
      visit(subfolder.get(), false);
      path_.resize(length);
    }
  }

  // An entry that the listing did not report as a folder or a link (or whose
  // type it did not know): its size, unless it turns out to be either.
  void count_entry(int folder_fd, const char* name, std::vector<std::string>& subfolders) {
    struct stat status {};
    if (::fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      detail::print_words(kMissingFile, path_ + name);
    } else if (S_ISDIR(status.st_mode)) {
      subfolders.emplace_back(name);
    } else if (!S_ISLNK(status.st_mode)) {
      total_ += status.st_size;
    }
  }

  Storage counted_;
  std::string path_;  // path text of the folder being listed, ending in '/'
  std::int64_t total_ = 0;
};

std::int64_t storage_size(Storage counted) { return StorageWalk(counted).total(); }

#else  // _WIN32

std::int64_t storage_size(Storage counted) {
  namespace fs = std::filesystem;
  std::int64_t total = 0;
  const auto count_file = [&total](const fs::directory_entry& entry) {
    std::error_code error;
    if (entry.is_symlink(error) || entry.is_directory(error)) return;
    const std::uintmax_t size = fs::file_size(entry.path(), error);
    if (error) {
      detail::print_words(kMissingFile, entry.path().string());
    } else {
      total += static_cast<std::int64_t>(size);
    }
  };
  // Paths come out as "./data/" followed by the entry's path below the data
  // folder, joined by the platform's separator.
  std::error_code error;
  for (fs::directory_iterator top(fs::path(kDataFolder), error), end; !error && top != end;
       top.increment(error)) {
    if (owned_name(top->path().filename().string()) != (counted == Storage::owned)) continue;
    std::error_code inner;
    if (top->is_symlink(inner) || !top->is_directory(inner)) {
      count_file(*top);
      continue;
    }
    for (fs::recursive_directory_iterator
             below(top->path(), fs::directory_options::skip_permission_denied, inner),
         last;
         !inner && below != last; below.increment(inner)) {
      count_file(*below);
    }
  }
  return total;
}

#endif

// --- Policy -------------------------------------------------------------------------

constexpr std::string_view kMaxStorage = "max_storage_space_other_mb";
constexpr std::string_view kMaxFileSize = "swicharoo_file_maxsize_kb";
constexpr std::string_view kAcceptAllSize = "swicharoo_minsize_accept_all";
constexpr std::string_view kPolicy = "swicharoo_policy";

// Limits and sums are compared exactly: their_file_size comes from another
// node, and a 64-bit sum that wrapped around would let any file fit.
__extension__ using Wide = __int128;
constexpr Wide kKiB = 1024;
constexpr Wide kMiB = 1024 * 1024;

// A numeric setting, or none when it is missing, zero or not a whole number.
std::optional<std::int64_t> integer_setting(std::string_view name) {
  const configuration::SettingValue value = configuration::get_configuration_value(name);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) {
    try {
      return detail::setting_to_integer(Value{*text});
    } catch (const FormatError&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool policy_is(std::string_view policy) {
  const configuration::SettingValue value = configuration::get_configuration_value(kPolicy);
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr && *text == policy;
}

// None when max_storage_space_other_mb is missing.
std::optional<bool> space_enough(std::int64_t their_file_size) {
  const std::optional<std::int64_t> megabytes = integer_setting(kMaxStorage);
  if (!megabytes) return std::nullopt;
  return Wide{get_shared_files_size()} + their_file_size <= Wide{*megabytes} * kMiB;
}

// None when swicharoo_minsize_accept_all is missing.
std::optional<bool> small_or_granted(std::int64_t their_file_size) {
  const std::optional<std::int64_t> accept_all_size = integer_setting(kAcceptAllSize);
  if (!accept_all_size) return std::nullopt;
  return their_file_size <= *accept_all_size || policy_is("GRANT_ALL");
}

bool refuse(bool logging, std::string_view reason) {
  if (logging) spdlog::info("Listener: Swicharoo denied because {}", reason);
  return false;
}

bool refuse_for_missing(bool logging, std::string_view setting) {
  if (logging) {
    spdlog::info("Listener: Swicharoo denied because setting {} is missing or not a whole number",
                 setting);
  }
  return false;
}

constexpr int kDraws = 49;
constexpr std::string_view kDrawOwnedItem =
    "SELECT id, name FROM data_owned ORDER BY RANDOM() LIMIT 1;";

bool wants_more_fingers(std::int64_t dataid) {
  const std::int64_t fingers = database_query::get_number_of_fingers(dataid);
  const std::optional<std::int64_t> wanted = database_query::get_wanted_fingers(dataid);
  return wanted && *wanted > fingers;
}

// The size of the owned item's file below the program directory; its absence
// is an error for the caller.
std::int64_t owned_file_size_for_swap(std::int64_t dataid, const Value& name) {
  const std::optional<std::string> text = detail::text_of(name);
  if (!text) {
    throw NotFoundError("owned data item " + std::to_string(dataid) +
                        " has no name, so it has no data file");
  }
  const std::filesystem::path path = locator::create_path("data/local/") + *text + ".aes";
  return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

}  // namespace

std::int64_t get_shared_files_size() { return storage_size(Storage::shared); }

std::int64_t get_owned_files_size() { return storage_size(Storage::owned); }

std::int64_t get_owned_file_size(std::int64_t dataid) {
  const database_query::LinkNames item = database_query::get_link_data_by_dataid(dataid);
  if (!item.name) return 0;
  const std::string path = "data/local/" + *item.name + ".aes";
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    detail::print_words(kMissingFile, path);
    return 0;
  }
  return static_cast<std::int64_t>(size);
}

bool storage_space_enough_for_swicharoo(std::int64_t their_file_size) {
  return space_enough(their_file_size).value_or(false);
}

bool auto_accept_small_file_for_swicharoo(std::int64_t their_file_size) {
  return small_or_granted(their_file_size).value_or(false);
}

bool do_accept_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size, bool logging) {
  const std::optional<bool> space = space_enough(their_file_size);
  if (!space) return refuse_for_missing(logging, kMaxStorage);
  if (!*space) return refuse(logging, "we are full");

  const std::optional<std::int64_t> max_kilobytes = integer_setting(kMaxFileSize);
  if (!max_kilobytes) return refuse_for_missing(logging, kMaxFileSize);
  if (their_file_size > Wide{*max_kilobytes} * kKiB) {
    return refuse(logging, "their file is too big");
  }

  const std::optional<bool> automatic = small_or_granted(their_file_size);
  if (!automatic) return refuse_for_missing(logging, kAcceptAllSize);
  if (*automatic) return true;

  if (policy_is("MAX_DOUBLE") && their_file_size > Wide{my_file_size} * 2) {
    return refuse(logging, "their file is more than twice ours");
  }
  return true;
}

std::int64_t get_valid_dataid_needing_finger_for_swicharoo(std::int64_t other_file_size,
                                                           std::string_view other_rsa_pub_key,
                                                           std::string_view /*other_name*/) {
  const std::int64_t other_node = database_query::get_nodeid("", 0, other_rsa_pub_key);
  for (int draw = 1; draw <= kDraws; ++draw) {
    const std::vector<Row> drawn = database_connection::query_all(kDrawOwnedItem);
    if (drawn.empty()) return 0;
    const Row& item = drawn.front();
    const std::int64_t dataid = detail::integer_of(item.at(0)).value_or(0);
    if (database_query::get_finger(dataid, other_node) != 0) continue;
    if (!wants_more_fingers(dataid)) continue;
    const std::int64_t my_file_size = owned_file_size_for_swap(dataid, item.at(1));
    if (do_accept_swicharoo(my_file_size, other_file_size, false)) return dataid;
  }
  return 0;
}

}  // namespace trelmovane::accept_swicharoo
