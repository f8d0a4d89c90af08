/*
 * Creates or empties a file, then sets its length without writing content.
 */
#include "support/sized_file.hpp"

#include <fstream>

namespace trelmovane::testing {

void make_file(const std::filesystem::path& path, std::int64_t size) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // resize_file needs an existing file; this temporary makes it and closes immediately.
  std::ofstream{path};
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

}  // namespace trelmovane::testing
