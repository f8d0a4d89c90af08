// The node folder that the installed commands are given: resolved once,
// checked as resolved, and the folder entered checked again, so that neither a
// symbolic link nor a folder swapped in between leads into a system folder.
#include "command/node_place.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/system.hpp"
#include "support/temporary_folder.hpp"
#include "trelmovane/errors.hpp"

namespace trelmovane::command {
namespace {

namespace fs = std::filesystem;

fs::path system_folder() {
  return testing::kWindows ? platform::path_from_utf8(std::getenv("SystemRoot")) : "/usr";
}

// Keeps the test's working directory across a test that enters folders.
class NodePlaceTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::current_path(previous_); }

  testing::TemporaryFolder folder_;

 private:
  fs::path previous_ = fs::current_path();
};

TEST_F(NodePlaceTest, AFolderIsResolvedOnceAndRefusedAsResolved) {
  const fs::path node = folder_.path() / "node";
  fs::create_directory(node);
  testing::write_file(folder_.path() / "file", "");
  EXPECT_EQ(resolve_node_folder(folder_.path() / "." / "node"), fs::canonical(node));
  if (testing::make_symbolic_link(node, folder_.path() / "to-node")) {
    EXPECT_EQ(resolve_node_folder(folder_.path() / "to-node"), fs::canonical(node));
  }

  struct Case {
    fs::path folder;
    const char* message;  // a part of what() of the error thrown
  };
  std::vector<Case> cases = {
      {folder_.path() / "missing", "no node folder"},
      {folder_.path() / "file", "no folder"},
      {system_folder(), "which the system's packages own"},
      {fs::canonical(folder_.path()).root_path(), "which the system's packages own"},
  };
  if (testing::make_symbolic_link(system_folder(), folder_.path() / "to-system")) {
    cases.push_back({folder_.path() / "to-system", "which the system's packages own"});
  }
  if (!testing::kWindows) {
    cases.push_back({"/proc", "lies in /proc,"});
    cases.push_back({"/dev", "lies in /dev,"});
  }
  for (const Case& c : cases) {
    try {
      resolve_node_folder(c.folder);
      ADD_FAILURE() << c.folder << " was taken";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.folder << ": " << error.what();
    }
  }
}

// A folder swapped for a link into a system folder after it was resolved is
// refused where it leads, and the working directory stays where it was.
TEST_F(NodePlaceTest, AFolderSwappedAfterItWasResolvedIsRefusedOnceEntered) {
  const fs::path node = folder_.path() / "node";
  fs::create_directory(node);
  const fs::path resolved = resolve_node_folder(node);
  fs::rename(node, folder_.path() / "away");
  TRELMOVANE_LINK_OR_SKIP(system_folder(), node);
  const fs::path before = fs::current_path();
  EXPECT_THROW(enter_resolved_folder(resolved), Error);
  EXPECT_EQ(fs::current_path(), before);

  fs::remove(node);
  fs::rename(folder_.path() / "away", node);
  EXPECT_EQ(enter_resolved_folder(resolved), resolved);
  EXPECT_TRUE(fs::equivalent(fs::current_path(), node));
}

}  // namespace
}  // namespace trelmovane::command
