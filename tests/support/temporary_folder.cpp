#include "support/temporary_folder.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace trelmovane::testing {

namespace fs = std::filesystem;

namespace {

void remove_folder(const fs::path& folder) noexcept {
  restore_owner_permissions(folder);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// The folders that this process made and has not removed yet, removed when
// it exits: a process may end inside a test, before the test's objects go
// (the child of a death test on Windows runs the test again up to the
// statement that ends it). A child made by fork inherits the list but not
// the folders, which stay its parent's.
class UnremovedFolders {
 public:
  UnremovedFolders() = default;
  UnremovedFolders(const UnremovedFolders&) = delete;
  UnremovedFolders& operator=(const UnremovedFolders&) = delete;
  ~UnremovedFolders() {
    const std::int64_t self = platform::process_id();
    for (const auto& [owner, folder] : folders_) {
      if (owner != self) continue;
      // Windows removes no folder that a process works in.
      std::error_code ignored;
      fs::current_path(folder.parent_path(), ignored);
      remove_folder(folder);
    }
  }

  void add(const fs::path& folder) {
    const std::lock_guard lock(mutex_);
    folders_.emplace_back(platform::process_id(), folder);
  }
  void remove(const fs::path& folder) noexcept {
    const std::lock_guard lock(mutex_);
    std::erase_if(folders_, [&](const auto& entry) { return entry.second == folder; });
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::int64_t, fs::path>> folders_;
};

UnremovedFolders& unremoved_folders() {
  static UnremovedFolders folders;
  return folders;
}

}  // namespace

TemporaryFolder::TemporaryFolder(const fs::path& base) {
  // Creating a folder fails when the name is taken, so a name that another
  // process drew at the same moment is never shared.
  std::random_device source;
  std::mt19937_64 random(static_cast<std::uint64_t>(source()) << 32 | source());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "trelmovane-" << std::hex << random();
    const fs::path candidate = base / name.str();
    if (fs::create_directory(candidate)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
      path_ = candidate;
      unremoved_folders().add(path_);
      return;
    }
  }
  throw std::runtime_error("no free name for a temporary folder in " + base.string());
}

TemporaryFolder::~TemporaryFolder() {
  unremoved_folders().remove(path_);
  remove_folder(path_);
}

void restore_owner_permissions(const fs::path& folder) noexcept {
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
}

std::string read_file(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (!stream.is_open() || stream.bad()) throw std::runtime_error("cannot read " + file.string());
  return content;
}

void write_file(const fs::path& file, std::string_view content) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  stream.close();
  if (stream.fail()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace trelmovane::testing
