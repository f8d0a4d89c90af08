/*
 * Checks how the directory for the program's files is found: the executable's own by default, a
 * chosen one once set, with database and other paths joined onto it. The choice outlives the test
 * that makes it, so both tests that set a directory pass an empty value at their end to bring the
 * default back; otherwise later tests would see changed paths.
 */
#include "trelmovane/store/locator.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/system.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane {
namespace {

TEST(Locator, ProgramDirectoryIsTheExecutablesDirectory) {
  TRELMOVANE_SKIP_ON_WINDOWS("reads /proc/self/exe; platform_tests checks the program's path");
  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(locator::module_path(), executable.parent_path().string());
}

TEST(Locator, ChosenDirectoryReplacesTheExecutablesUntilReset) {
  const std::string executables = locator::module_path();
  locator::set_module_path("/srv/node");
  EXPECT_EQ(locator::module_path(), "/srv/node");
  // Joined with the system's own separator.
  EXPECT_EQ(database_connection::get_database_file_path(),
            testing::kWindows ? "/srv/node\\trelmovane.db" : "/srv/node/trelmovane.db");
  locator::set_module_path({});
  EXPECT_EQ(locator::module_path(), executables);
}

TEST(Locator, CreatePathJoinsAndUsesForwardSlashesOnly) {
  struct Case {
    const char* local;
    const char* expected;
  };
  // The empty path still gains the joining slash, so the result is "/srv/node/" and not
  // "/srv/node".
  static const Case kCases[] = {
      {"data/local/", "/srv/node/data/local/"},
      {"trans/x_tr.atf", "/srv/node/trans/x_tr.atf"},
      {"data\\local\\", "/srv/node/data/local/"},
      {"/etc/other", "/etc/other"},  // an absolute path replaces the directory
      {"", "/srv/node/"},
  };
  locator::set_module_path("/srv/node");
  for (const Case& c : kCases) EXPECT_EQ(locator::create_path(c.local), c.expected) << c.local;
  locator::set_module_path({});
}

}  // namespace
}  // namespace trelmovane
