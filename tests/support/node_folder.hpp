// A fresh node folder per test: a temporary directory that is both the
// program directory and the working directory while the test runs.
// (Benchmarks and fuzz targets use the same folder, without GoogleTest:
// temporary_node_folder.hpp.)
#ifndef TRELMOVANE_TESTS_SUPPORT_NODE_FOLDER_HPP
#define TRELMOVANE_TESTS_SUPPORT_NODE_FOLDER_HPP

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/temporary_node_folder.hpp"
#include "trelmovane/node.hpp"

namespace trelmovane::testing {

// Fixture: a fresh node folder as program and working directory, without a
// database. create_database() makes one as a setup run leaves it.
class NodeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& folder() const noexcept { return folder_->path(); }
  // The node of this folder, for tests that reach it as a Node rather than as
  // the default node. Throws DatabaseMissingError before create_database().
  Node node() const { return Node(folder()); }
  // Creates the node database as a setup run leaves it, quietly
  // (TemporaryNodeFolder::create_database).
  void create_database();
  // Runs statements on the node database with run_sql() and returns the rows
  // they produced.
  std::string sql(const std::string& statements);

 private:
  std::unique_ptr<TemporaryNodeFolder> folder_;
};

// What `action` printed to standard output.
std::string capture_stdout(const std::function<void()>& action);

}  // namespace trelmovane::testing

// The exit code that a death test sees for a process that passed `status`:
// its low byte on Linux, the whole of it on Windows.
#ifdef _WIN32
#define TRELMOVANE_EXIT_CODE(status) (status)
#else
#define TRELMOVANE_EXIT_CODE(status) ((status)&0xff)
#endif

// A death test of a fatal condition: `statement` must end the process with
// `status` (as the process passes it, e.g. -2) after printing exactly what
// `regex` matches. Standard output is sent to standard error in the child so
// that the regex sees it.
#define EXPECT_EXIT_PRINTING(statement, status, regex) \
  EXPECT_EXIT(                                         \
      {                                                \
        ::dup2(STDERR_FILENO, STDOUT_FILENO);          \
        statement;                                     \
      },                                               \
      ::testing::ExitedWithCode(TRELMOVANE_EXIT_CODE(status)), regex)

#endif  // TRELMOVANE_TESTS_SUPPORT_NODE_FOLDER_HPP
