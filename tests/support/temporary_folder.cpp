#include "support/temporary_folder.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace trelmovane::testing {

namespace fs = std::filesystem;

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
      return;
    }
  }
  throw std::runtime_error("no free name for a temporary folder in " + base.string());
}

TemporaryFolder::~TemporaryFolder() {
  restore_owner_permissions(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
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
