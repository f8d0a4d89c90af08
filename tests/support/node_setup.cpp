/*
 * Makes a node by running the setup executable inside its folder: place_setup_command copies it
 * there first, then make_node writes the key files and runs that copy.
 */
#include "support/node_setup.hpp"

#include "platform/platform.hpp"
#include "support/keys.hpp"
#include "support/temporary_folder.hpp"

namespace trelmovane::testing {

std::string setup_file_name() { return platform::executable_file_name("setup"); }

void place_setup_command(const std::filesystem::path& folder) {
  // Throws when the folder already holds the file, as copy_file does not overwrite by default.
  std::filesystem::copy_file(TRELMOVANE_SETUP_EXECUTABLE, folder / setup_file_name());
}

Command setup_command(const std::filesystem::path& folder, std::vector<std::string> arguments) {
  return {.program = "./" + setup_file_name(),
          .arguments = std::move(arguments),
          .working_folder = folder};
}

CommandResult make_node(const std::filesystem::path& folder) {
  write_file(folder / "secret_key", small_keys().private_hex);
  write_file(folder / "public_key", small_keys().public_hex);
  return run_command(setup_command(folder, {"--generate"}));
}

}  // namespace trelmovane::testing
