#include "trelmovane/store/locator.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "trelmovane/store/database_connection.hpp"

namespace trelmovane {
namespace {

TEST(Locator, ProgramDirectoryIsTheExecutablesDirectory) {
  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(locator::module_path(), executable.parent_path().string());
}

TEST(Locator, ChosenDirectoryReplacesTheExecutablesUntilReset) {
  locator::set_module_path("/srv/node");
  EXPECT_EQ(locator::module_path(), "/srv/node");
  EXPECT_EQ(database_connection::get_database_file_path(), "/srv/node/trelmovane.db");
  locator::set_module_path({});
  EXPECT_EQ(locator::module_path(),
            std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
}

TEST(Locator, CreatePathJoinsAndUsesForwardSlashesOnly) {
  struct Case {
    const char* local;
    const char* expected;
  };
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
