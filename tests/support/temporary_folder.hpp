// A temporary folder for tests, benchmarks and fuzz targets alike, and the
// plain file plumbing around it.
#ifndef TRELMOVANE_TESTS_SUPPORT_TEMPORARY_FOLDER_HPP
#define TRELMOVANE_TESTS_SUPPORT_TEMPORARY_FOLDER_HPP

#include <filesystem>
#include <string>
#include <string_view>

namespace trelmovane::testing {

// A fresh, empty folder below `base` (by default the system's temporary
// folder, an existing folder), with every permission for its owner only.
// Removed with everything in it on destruction, whatever permissions a test
// took away below it; where the object never goes (a process that exits in
// the middle of a test), when the process that made it exits.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(
      const std::filesystem::path& base = std::filesystem::temp_directory_path());
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Gives the owner every permission again on `folder` and on everything below
// it, so that it can be read and removed. Failures are ignored.
void restore_owner_permissions(const std::filesystem::path& folder) noexcept;

// The whole content of `file`, byte for byte. Throws std::runtime_error when
// it cannot be read.
std::string read_file(const std::filesystem::path& file);

// Makes `file` hold `content`, byte for byte, creating or truncating it.
// Throws std::runtime_error when it cannot be written.
void write_file(const std::filesystem::path& file, std::string_view content);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_TEMPORARY_FOLDER_HPP
