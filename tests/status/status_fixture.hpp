// The status command's test fixture: a fresh node folder holding a copy of
// the command, run there as a black box.
#ifndef TRELMOVANE_TESTS_STATUS_STATUS_FIXTURE_HPP
#define TRELMOVANE_TESTS_STATUS_STATUS_FIXTURE_HPP

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/platform.hpp"
#include "support/command.hpp"
#include "support/node_setup.hpp"
#include "support/sql.hpp"
#include "support/temporary_folder.hpp"

namespace trelmovane {

namespace fs = std::filesystem;
using testing::CommandResult;

class StatusTest : public ::testing::Test {
 protected:
  // The file name of the status command in the node folder.
  const std::string kStatus = platform::executable_file_name("status");

  void SetUp() override { fs::copy_file(TRELMOVANE_STATUS_EXECUTABLE, file(kStatus)); }
  // Runs `program` of the node folder with `arguments` (words separated by
  // spaces) from the folder `from`.
  CommandResult run_program(const std::string& program, const std::string& arguments,
                            const fs::path& from) {
    return testing::run_command(
        {.program = file(program), .arguments = testing::words(arguments), .working_folder = from});
  }
  CommandResult status(const std::string& arguments = "") {
    return run_program(kStatus, arguments, folder_.path());
  }
  // A node made by setup from small key files, so that no key is generated.
  void make_node() {
    testing::place_setup_command(folder_.path());
    const CommandResult setup = testing::make_node(folder_.path());
    ASSERT_EQ(setup.status, 0) << setup.err;
  }
  void sql(const std::string& statements) { testing::run_sql(file("trelmovane.db"), statements); }
  void write_bytes(const char* name, std::size_t count) {
    fs::create_directories(file(name).parent_path());
    testing::write_file(file(name), std::string(count, 'x'));
  }
  std::set<std::string> folder_entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      names.insert(fs::relative(entry.path(), folder_.path()).string());
    }
    return names;
  }
  fs::path file(const std::string& name) const { return folder_.path() / name; }

  testing::TemporaryFolder folder_;
};

}  // namespace trelmovane

#endif  // TRELMOVANE_TESTS_STATUS_STATUS_FIXTURE_HPP
