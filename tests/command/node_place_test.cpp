// The node folder that the installed commands are given: resolved once and
// checked as resolved, so that no symbolic link leads into a system folder.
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

class NodePlaceTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder_;
};

TEST_F(NodePlaceTest, AFolderIsResolvedOnceAndRefusedAsResolved) {
  const fs::path node = folder_.path() / "node";
  fs::create_directory(node);
  // A plain file is there but is no folder, and its message must differ from the one for a missing
  // path.
  testing::write_file(folder_.path() / "file", "");
  // fs::path compares element by element, so the "." has to be gone from the result for the two to
  // be equal.
  EXPECT_EQ(resolve_node_folder(folder_.path() / "." / "node"), fs::canonical(node));
  if (testing::make_symbolic_link(node, folder_.path() / "to-node")) {
    EXPECT_EQ(resolve_node_folder(folder_.path() / "to-node"), fs::canonical(node));
  }

  struct Case {
    fs::path folder;
    const char* message;  // a part of what() of the error thrown
  };
  // The root is taken from the resolved temporary folder, which gives "/" or the drive in use on
  // Windows.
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
    // The comma ends the folder's name, so a message about something deeper, such as "/proc/x,",
    // would not match.
    cases.push_back({"/proc", "lies in /proc,"});
    cases.push_back({"/dev", "lies in /dev,"});
  }
  for (const Case& c : cases) {
    try {
      // The call has to throw, so its result is dropped. ADD_FAILURE records a case that was
      // taken, and the loop goes on to the next one.
      resolve_node_folder(c.folder);
      ADD_FAILURE() << c.folder << " was taken";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.folder << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace trelmovane::command
