// Files of a given size for the tests of the storage walk and the swap
// candidate selection.
#ifndef TRELMOVANE_TESTS_SUPPORT_SIZED_FILE_HPP
#define TRELMOVANE_TESTS_SUPPORT_SIZED_FILE_HPP

#include <cstdint>
#include <filesystem>

namespace trelmovane::testing {

// Makes the file `path` of `size` bytes, with the folders above it. The file
// is sparse where the system allows, so that gigabytes cost nothing.
void make_file(const std::filesystem::path& path, std::int64_t size);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_SIZED_FILE_HPP
