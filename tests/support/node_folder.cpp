/*
 * Each test owns a TemporaryNodeFolder from SetUp to TearDown, and sql() takes the database path
 * from node_folder, not from the fixture.
 */
#include "support/node_folder.hpp"

#include "support/sql.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::testing {

void NodeFolderTest::SetUp() { folder_ = std::make_unique<TemporaryNodeFolder>(); }

void NodeFolderTest::TearDown() { folder_.reset(); }

void NodeFolderTest::create_database() {
  folder_->create_database();
  ASSERT_TRUE(database_connection::database_exists());
}

std::string NodeFolderTest::sql(const std::string& statements) {
  return run_sql(node_folder::database_file_path(), statements);
}

std::string capture_stdout(const std::function<void()>& action) {
  ::testing::internal::CaptureStdout();
  // GoogleTest allows one stdout capture at a time, so a throwing action must end its own or the
  // next capture would abort.
  try {
    action();
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace trelmovane::testing
