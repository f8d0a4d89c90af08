// A node folder of its own for a test, a benchmark or a fuzz target: a fresh
// temporary folder that the node takes as its program folder (where its
// database lives) and, as when it runs from there, as its working folder.
// Written without GoogleTest, so that the benchmarks and the fuzz targets use
// it too; the tests' fixture over it is NodeFolderTest (node_folder.hpp).
//
//   const TemporaryNodeFolder node({.database = true});
//   run_sql(node.database(), "SELECT COUNT(*) FROM node");
#ifndef TRELMOVANE_TESTS_SUPPORT_TEMPORARY_NODE_FOLDER_HPP
#define TRELMOVANE_TESTS_SUPPORT_TEMPORARY_NODE_FOLDER_HPP

#include <filesystem>
#include <optional>

#include "support/temporary_folder.hpp"

namespace trelmovane::testing {

struct NodeFolderOptions {
  // The folder to make it in, an existing one; empty: the system's temporary
  // folder.
  std::filesystem::path base = {};
  // Whether it is the working folder too while it lives. A fuzz target keeps
  // its own, where libFuzzer writes the inputs that it finds.
  bool working_folder = true;
  // Whether the node database is made at once, with its default settings.
  bool database = false;
};

// The program folder (and the working folder, as chosen) are set back and the
// folder is removed with everything in it on destruction. One at a time is
// the node's: a later one takes the folders over until it goes.
class TemporaryNodeFolder {
 public:
  explicit TemporaryNodeFolder(const NodeFolderOptions& options = {});
  TemporaryNodeFolder(const TemporaryNodeFolder&) = delete;
  TemporaryNodeFolder& operator=(const TemporaryNodeFolder&) = delete;
  ~TemporaryNodeFolder();

  const std::filesystem::path& path() const noexcept { return folder_.path(); }
  // Where the node database of this folder is, made or not.
  std::filesystem::path database() const { return path() / "trelmovane.db"; }
  // Makes the node database as a setup run leaves it (its tables, indexes,
  // default settings and the ranks of its validated nodes), without the
  // lines that the node prints meanwhile. While this folder is the program
  // folder.
  void create_database() const;

 private:
  // Sets the program and working folders back.
  void leave() noexcept;

  TemporaryFolder folder_;
  std::optional<std::filesystem::path> previous_working_folder_;
};

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_TEMPORARY_NODE_FOLDER_HPP
