/*
 * Points the process at a fresh folder on construction and away from it in leave(), which the
 * destructor and a failed construction share.
 */
#include "support/temporary_node_folder.hpp"

#include <iostream>

#include "support/redirected_stream.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/generate_database.hpp"

namespace trelmovane::testing {

namespace fs = std::filesystem;

namespace {

fs::path base_of(const NodeFolderOptions& options) {
  return options.base.empty() ? fs::temp_directory_path() : options.base;
}

}  // namespace

TemporaryNodeFolder::TemporaryNodeFolder(const NodeFolderOptions& options)
    : folder_(base_of(options)) {
  if (options.working_folder) {
    // Saved before the change; an empty value tells leave() that the working folder was never
    // touched.
    previous_working_folder_ = fs::current_path();
    fs::current_path(path());
  }
  node_folder::set_program_directory(path());
  if (!options.database) return;
  try {
    create_database();
  } catch (...) {
    // A throwing constructor gets no destructor call, so leave() must run here; folder_, already
    // built, still removes itself.
    leave();
    throw;
  }
}

// The body runs before folder_ is destroyed, so the process has left the folder before its
// removal, which Windows requires.
TemporaryNodeFolder::~TemporaryNodeFolder() { leave(); }

void TemporaryNodeFolder::leave() noexcept {
  node_folder::set_program_directory({});
  if (previous_working_folder_) {
    std::error_code ignored;
    fs::current_path(*previous_working_folder_, ignored);
  }
}

void TemporaryNodeFolder::create_database() const {
  const RedirectedStream quiet(std::cout);
  generate_database::create_software_database();
  generate_database::create_indexes();
}

}  // namespace trelmovane::testing
