/*
 * Forks real children and compares how each ended, and what it handed back, with what its work
 * should give. Most results come through the report pipe; printed output is captured in the
 * parent, and a folder's path comes back in a file. The later cases look at what remains once a
 * child is gone: processes and temporary folders.
 */
#include "support/child.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "support/node_folder.hpp"
#include "support/temporary_folder.hpp"

namespace trelmovane::testing {
namespace {

TEST(Child, HandsBackWhatItsWorkReturnedOrThrew) {
  struct Case {
    const char* name;
    std::function<std::string()> work;
    ChildOptions options;
    ChildEnd end;
    std::string report;
  };
  // The 100000 characters exceed a pipe's usual 64 KiB, so wait() must read the report before it
  // reaps, or both processes would block. An empty text still sends its mark, whereas _Exit sends
  // nothing and gives kOtherwise.
  const Case cases[] = {
      {"returned",
       [] { return std::string(100000, 'r'); },
       {},
       ChildEnd::kReturned,
       std::string(100000, 'r')},
      {"returned nothing", [] { return std::string(); }, {}, ChildEnd::kReturned, ""},
      {"threw",
       []() -> std::string { throw std::runtime_error("no luck"); },
       {},
       ChildEnd::kThrew,
       "no luck"},
      {"not set up",
       [] { return std::string("ran"); },
       {.set_up = [] { return false; }},
       ChildEnd::kNotSetUp,
       ""},
      {"set-up threw",
       [] { return std::string("ran"); },
       {.set_up = []() -> bool { throw std::runtime_error("no"); }},
       ChildEnd::kNotSetUp,
       ""},
      {"set up",
       [] { return std::string("ran"); },
       {.set_up = [] { return true; }},
       ChildEnd::kReturned,
       "ran"},
      {"exited from within", []() -> std::string { std::_Exit(3); }, {}, ChildEnd::kOtherwise, ""},
  };
  for (const Case& c : cases) {
    const ChildResult result = run_child(c.work, c.options);
    EXPECT_EQ(result.end, c.end) << c.name;
    EXPECT_EQ(result.report, c.report) << c.name;
  }
}

TEST(Child, DropsItsStandardOutputWhenAsked) {
  for (const bool drop : {false, true}) {
    const std::string printed = capture_stdout([&] {
      run_child(
          [] {
            std::cout << "from the child" << std::flush;
            return std::string();
          },
          {.drop_output = drop});
    });
    EXPECT_EQ(printed, drop ? "" : "from the child") << "drop_output " << drop;
  }
}

// No child is left, running or unreaped, once its object is gone.
TEST(Child, AChildLeftRunningIsKilledAndReaped) {
  {
    const Child killed([]() -> std::string {
      for (;;) ::pause();
    });
    Child left([]() -> std::string {
      for (;;) ::pause();
    });
    // kill() reaps the child and sets its id to -1, so the wait() below throws and the destructor
    // has nothing left to do.
    left.kill();
    EXPECT_THROW(left.wait(), std::logic_error);
  }
  // With WNOHANG a running child would give 0 and an unreaped one its id; -1 with ECHILD means
  // that no child exists.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Child, ChildrenHandBackTheirResultsInTheOrderOfTheirIndexes) {
  const std::vector<ChildResult> results = run_children(5, [](int index) {
    // One failure in the middle must not shift or lose its neighbours' results.
    if (index == 3) throw std::runtime_error("three");
    return std::to_string(index);
  });
  ASSERT_EQ(results.size(), 5U);
  for (int index = 0; index < 5; ++index) {
    const ChildResult& result = results[static_cast<std::size_t>(index)];
    EXPECT_EQ(result.end, index == 3 ? ChildEnd::kThrew : ChildEnd::kReturned) << index;
    EXPECT_EQ(result.report, index == 3 ? "three" : std::to_string(index)) << index;
  }
}

// A child that exits in the middle of its work removes the temporary folders
// that it made, and leaves those of its parent.
TEST(TemporaryFolder, AFolderWhoseObjectNeverGoesIsRemovedWhenItsProcessExits) {
  const TemporaryFolder parents;
  const ChildResult result = run_child([&]() -> std::string {
    const TemporaryFolder childs;
    // The exit below skips the report, so the path goes through a file in the parent's folder.
    write_file(parents.path() / "child", childs.path().string());
    std::exit(0);
  });
  EXPECT_EQ(result.end, ChildEnd::kOtherwise);
  EXPECT_TRUE(std::filesystem::is_directory(parents.path()));
  const std::string childs = read_file(parents.path() / "child");
  // An empty path does not exist either, so without this the last check would pass even if the
  // child had written nothing.
  ASSERT_FALSE(childs.empty());
  EXPECT_FALSE(std::filesystem::exists(childs));
}

}  // namespace
}  // namespace trelmovane::testing
