#include "trelmovane/node_folder.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include "detail/console.hpp"
#include "node_folder/storage_walk.hpp"
#include "platform/platform.hpp"

namespace trelmovane::node_folder {
namespace {

constexpr std::string_view kOwnedDataFolder = "data/local/";
constexpr std::string_view kOwnedDataExtension = ".aes";
constexpr std::string_view kWritersLockSuffix = "-lock";

struct Override {
  std::mutex mutex;
  std::optional<std::filesystem::path> directory;
};

Override& override_directory() {
  static Override instance;
  return instance;
}

std::filesystem::path program_directory_path() {
  return platform::path_from_utf8(program_directory());
}

// In the program directory, with its own separators throughout.
std::string in_program_directory_as_is(std::string_view name) {
  return platform::utf8_of(program_directory_path() / platform::path_from_utf8(name));
}

}  // namespace

std::string program_directory() {
  {
    Override& chosen = override_directory();
    std::lock_guard lock(chosen.mutex);
    if (chosen.directory) return platform::utf8_of(*chosen.directory);
  }
  // The executable does not move while it runs, so its directory is read once.
  static const std::string directory = platform::utf8_of(platform::executable_path().parent_path());
  return directory;
}

void set_program_directory(const std::filesystem::path& directory) {
  Override& chosen = override_directory();
  std::lock_guard lock(chosen.mutex);
  if (directory.empty()) {
    chosen.directory.reset();
  } else {
    chosen.directory = directory;
  }
}

std::string in_program_directory(std::string_view local_path) {
  std::string joined =
      platform::utf8_of(program_directory_path() / platform::path_from_utf8(local_path));
  std::replace(joined.begin(), joined.end(), '\\', '/');
  return joined;
}

std::string database_file_path() { return in_program_directory_as_is(kDatabaseFileName); }

std::filesystem::path writers_lock_file(const std::filesystem::path& database_path) {
  return std::filesystem::path(database_path) += platform::path_from_utf8(kWritersLockSuffix);
}

std::string building_database_file_path(std::int64_t process_id) {
  return in_program_directory_as_is(std::string(kBuildingDatabasePrefix) +
                                    std::to_string(process_id));
}

std::string owned_data_file(std::string_view name) {
  return std::string(kOwnedDataFolder).append(name).append(kOwnedDataExtension);
}

std::int64_t shared_storage_size() { return detail::storage_size(detail::Storage::shared); }

std::int64_t owned_storage_size() { return detail::storage_size(detail::Storage::owned); }

std::int64_t owned_data_file_size_or_warn(std::string_view name) {
  if (const std::optional<std::int64_t> size = owned_data_file_size(name)) return *size;
  trelmovane::detail::print_words(kMissingFileWarning, owned_data_file(name));
  return 0;
}

std::optional<std::int64_t> owned_data_file_size(std::string_view name) {
  // Made from UTF-8 text: a narrow path would read the system's code page on
  // Windows and miss a name beyond ASCII.
  std::error_code error;
  const std::uintmax_t size =
      std::filesystem::file_size(platform::path_from_utf8(owned_data_file(name)), error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

std::int64_t owned_data_file_size_in_program_directory(std::string_view name) {
  const std::filesystem::path path = platform::path_from_utf8(
      in_program_directory(kOwnedDataFolder).append(name).append(kOwnedDataExtension));
  return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

}  // namespace trelmovane::node_folder
