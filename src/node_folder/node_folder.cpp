#include "trelmovane/node_folder.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "detail/escape.hpp"
#include "detail/warnings.hpp"
#include "node/node_state.hpp"
#include "node_folder/owned_data_files.hpp"
#include "node_folder/storage_walk.hpp"
#include "platform/platform.hpp"

namespace trelmovane::node_folder {
namespace {

constexpr std::string_view kOwnedDataFolder = "data/local/";
constexpr std::string_view kOwnedDataExtension = ".aes";
constexpr std::string_view kWritersLockSuffix = "-lock";
constexpr std::string_view kTranslationFileSuffix = "_tr.atf";
// What ends the name of a database being built (node database or
// translation file): nothing for the database itself, and SQLite's files
// beside it.
constexpr std::string_view kBuildingDatabaseEndings[] = {"", kJournalSuffix, kWriteAheadLogSuffix,
                                                         kSharedMemorySuffix};
// File systems take names of at most 255 bytes (Linux, macOS; Windows 255
// UTF-16 units, which the bytes never undercount).
constexpr std::size_t kMaxFileNameBytes = 255;

struct Override {
  std::mutex mutex;
  std::optional<std::filesystem::path> directory;
};

// Never destroyed, like the executable's directory below: threads may still
// ask for the program directory while the exit handlers run.
Override& override_directory() {
  static auto* const instance = new Override();
  return *instance;
}

// In the node's program directory, with its own separators throughout.
std::string in_program_directory_as_is(const Node& node, std::string_view name) {
  return platform::utf8_of(node.state().program_directory() / platform::path_from_utf8(name));
}

// Throws std::invalid_argument when the translation file `file_name` of
// `data_name`, or a folder on its way, would leave the translation folder.
void refuse_escapes(std::string_view data_name, const std::filesystem::path& file_name) {
  bool escapes = data_name.find('\0') != std::string_view::npos || file_name.has_root_name() ||
                 file_name.has_root_directory();
  for (const std::filesystem::path& part : file_name) escapes = escapes || part == "..";
  if (escapes) {
    throw std::invalid_argument("the data name \"" + trelmovane::detail::excerpt(data_name) +
                                "\" would place its address translation file outside the folder " +
                                kTranslationFolder);
  }
}

// Throws std::invalid_argument when a part of the translation file's name, or
// the name of its journal, is longer than a file system takes: SQLite would
// create the file and then fail to write its table ("unable to open database
// file"), leaving an empty file behind.
void refuse_names_that_do_not_fit(std::string_view data_name,
                                  const std::filesystem::path& file_name) {
  for (auto part = file_name.begin(); part != file_name.end(); ++part) {
    const bool last = std::next(part) == file_name.end();
    const std::size_t bytes = platform::generic_utf8_of(*part).size() +
                              (last ? std::string_view(kJournalSuffix).size() : 0);
    if (bytes > kMaxFileNameBytes) {
      throw std::invalid_argument(
          "the data name \"" + trelmovane::detail::excerpt(data_name) +
          "\" is too long for an address translation file: the name " +
          (last ? "of its journal (" + translation_file_name("<name>") + kJournalSuffix + ")"
                : std::string("of a folder in it")) +
          " would have " + std::to_string(bytes) + " bytes, and file systems take at most " +
          std::to_string(kMaxFileNameBytes));
    }
  }
}

// The process id in the name of a file being built: at most nine digits,
// without leading zeros.
constexpr std::size_t kMaxProcessIdDigits = 9;
// The number of a translation file's build: a 64-bit number in decimal.
constexpr std::size_t kMaxBuildNumberDigits = 20;

std::size_t leading_digits(std::string_view text) {
  return std::min(text.find_first_not_of("0123456789"), text.size());
}

// A name of a file being built: the id of the process that builds it, and
// what follows the id.
struct NamedBuilder {
  std::int64_t process_id;
  std::string_view rest;
};

// The builder named by `file_name`, which begins with `prefix` and the
// builder's process id; none for any other name.
std::optional<NamedBuilder> builder_named(std::string_view file_name, std::string_view prefix) {
  if (!file_name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = file_name.substr(prefix.size());
  const std::size_t digits = leading_digits(rest);
  if (digits == 0 || digits > kMaxProcessIdDigits || rest[0] == '0') return std::nullopt;
  return NamedBuilder{std::stoll(std::string(rest.substr(0, digits))), rest.substr(digits)};
}

// Whether `ending` ends the name of a database being built or of one of
// SQLite's files beside it.
bool is_building_database_ending(std::string_view ending) {
  return std::find(std::begin(kBuildingDatabaseEndings), std::end(kBuildingDatabaseEndings),
                   ending) != std::end(kBuildingDatabaseEndings);
}

}  // namespace

std::string program_directory() {
  {
    Override& chosen = override_directory();
    std::lock_guard lock(chosen.mutex);
    if (chosen.directory) return platform::utf8_of(*chosen.directory);
  }
  // The executable does not move while it runs, so its directory is read once.
  static const std::string* const directory =
      new std::string(platform::utf8_of(platform::executable_path().parent_path()));
  return *directory;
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

std::string in_program_directory(const Node& node, std::string_view local_path) {
  std::string joined =
      platform::utf8_of(node.state().program_directory() / platform::path_from_utf8(local_path));
  std::replace(joined.begin(), joined.end(), '\\', '/');
  return joined;
}

std::string in_program_directory(std::string_view local_path) {
  return in_program_directory(default_node(), local_path);
}

std::string database_file_path(const Node& node) {
  return in_program_directory_as_is(node, kDatabaseFileName);
}

std::string database_file_path() { return database_file_path(default_node()); }

std::filesystem::path writers_lock_file(const std::filesystem::path& database_path) {
  return std::filesystem::path(database_path) += platform::path_from_utf8(kWritersLockSuffix);
}

std::string building_database_file_path(const Node& node, std::int64_t process_id) {
  return in_program_directory_as_is(
      node, std::string(kBuildingDatabasePrefix) + std::to_string(process_id));
}

std::string building_database_file_path(std::int64_t process_id) {
  return building_database_file_path(default_node(), process_id);
}

std::optional<std::int64_t> building_database_owner(std::string_view file_name) {
  const std::optional<NamedBuilder> builder = builder_named(file_name, kBuildingDatabasePrefix);
  if (!builder || !is_building_database_ending(builder->rest)) return std::nullopt;
  return builder->process_id;
}

std::optional<std::int64_t> building_translation_file_owner(std::string_view file_name) {
  const std::optional<NamedBuilder> builder =
      builder_named(file_name, kBuildingTranslationFilePrefix);
  if (!builder || !builder->rest.starts_with('-')) return std::nullopt;
  const std::string_view number = builder->rest.substr(1);
  const std::size_t digits = leading_digits(number);
  if (digits == 0 || digits > kMaxBuildNumberDigits) return std::nullopt;
  if (!is_building_database_ending(number.substr(digits))) return std::nullopt;
  return builder->process_id;
}

std::string translation_file_name(std::string_view data_name) {
  return std::string(data_name).append(kTranslationFileSuffix);
}

std::string translation_file(std::string_view data_name) {
  const std::filesystem::path file_name =
      platform::path_from_utf8(translation_file_name(data_name));
  refuse_escapes(data_name, file_name);
  refuse_names_that_do_not_fit(data_name, file_name);
  // The same text on every system: it is printed, and "/" separates on both.
  return platform::generic_utf8_of(platform::path_from_utf8(kTranslationFolder) / file_name);
}

std::string owned_data_file(std::string_view name) {
  return std::string(kOwnedDataFolder).append(name).append(kOwnedDataExtension);
}

std::int64_t shared_storage_size(const Node& node) {
  return detail::storage_size(node.state(), detail::Storage::shared);
}

std::int64_t shared_storage_size() { return shared_storage_size(default_node()); }

std::int64_t owned_storage_size(const Node& node) {
  return detail::storage_size(node.state(), detail::Storage::owned);
}

std::int64_t owned_storage_size() { return owned_storage_size(default_node()); }

std::int64_t owned_data_file_size_or_warn(const Node& node, std::string_view name) {
  if (const std::optional<std::int64_t> size = owned_data_file_size(node, name)) return *size;
  trelmovane::detail::warn_words(kMissingFileWarning, owned_data_file(name));
  return 0;
}

std::int64_t owned_data_file_size_or_warn(std::string_view name) {
  return owned_data_file_size_or_warn(default_node(), name);
}

std::optional<std::int64_t> owned_data_file_size(const Node& node, std::string_view name) {
  // Made from UTF-8 text: a narrow path would read the system's code page on
  // Windows and miss a name beyond ASCII.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(
      node.state().in_working_directory(platform::path_from_utf8(owned_data_file(name))), error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

std::optional<std::int64_t> owned_data_file_size(std::string_view name) {
  return owned_data_file_size(default_node(), name);
}

std::int64_t owned_data_file_size_in_program_directory(const Node& node, std::string_view name) {
  const std::filesystem::path path = platform::path_from_utf8(
      in_program_directory(node, kOwnedDataFolder).append(name).append(kOwnedDataExtension));
  return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

std::int64_t owned_data_file_size_in_program_directory(std::string_view name) {
  return owned_data_file_size_in_program_directory(default_node(), name);
}

namespace detail {

OwnedDataFiles::OwnedDataFiles(const Node& node)
    : node_(node),
      folder_(platform::Folder::open(
          node.state().in_working_directory(platform::path_from_utf8(kOwnedDataFolder)))) {}

std::optional<std::int64_t> OwnedDataFiles::size(std::string_view name) const {
  if (!folder_) return owned_data_file_size(node_, name);
  return folder_->file_size(std::string(name).append(kOwnedDataExtension));
}

}  // namespace detail

}  // namespace trelmovane::node_folder
