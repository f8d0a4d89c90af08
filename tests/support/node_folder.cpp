#include "support/node_folder.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <stdexcept>

#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/generate_database.hpp"
#include "trelmovane/store/locator.hpp"

namespace trelmovane::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trelmovane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void NodeFolderTest::SetUp() {
  folder_ = std::make_unique<TemporaryDirectory>();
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

void NodeFolderTest::sql(const std::string& statement) {
  sqlite3* db = nullptr;
  const std::string path = database_connection::get_database_file_path();
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << statement << ": " << message;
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
