#include "support/node_folder.hpp"

#include "support/sql.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/generate_database.hpp"
#include "trelmovane/store/locator.hpp"

namespace trelmovane::testing {

void NodeFolderTest::SetUp() {
  folder_ = std::make_unique<TemporaryFolder>();
  previous_working_directory_ = std::filesystem::current_path();
  std::filesystem::current_path(folder_->path());
  locator::set_module_path(folder_->path());
}

void NodeFolderTest::TearDown() {
  locator::set_module_path({});
  std::filesystem::current_path(previous_working_directory_);
  folder_.reset();
}

void NodeFolderTest::create_database() {
  capture_stdout([] { generate_database::create_software_database(); });
  ASSERT_TRUE(database_connection::database_exists());
}

std::string NodeFolderTest::sql(const std::string& statements) {
  return run_sql(database_connection::get_database_file_path(), statements);
}

std::string capture_stdout(const std::function<void()>& action) {
  ::testing::internal::CaptureStdout();
  try {
    action();
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace trelmovane::testing
