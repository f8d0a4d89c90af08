// A host whose threads are inside the library while the process ends: the
// exit handlers run under those threads, and the process must end with the
// status it was given, never by a signal. Each case runs many times beside
// busy processes, where a thread is often descheduled in the middle of a
// query while the exit handlers run.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "support/command.hpp"
#include "support/node_folder.hpp"
#ifndef _WIN32
#include "support/child.hpp"
#endif
#include "trelmovane/errors.hpp"

namespace trelmovane {
namespace {

constexpr int kRuns = 20;
constexpr int kBusyProcesses = 2;

class ThreadedExitTest : public testing::NodeFolderTest {};

TEST_F(ThreadedExitTest, EndsWithItsOwnStatusWhileThreadsQuery) {
#ifdef _WIN32
  // Under wine the host's fatal end reads as status 255, not -1, while its
  // other threads are inside the library; not explained yet.
  GTEST_SKIP() << "under wine a process that ends while its threads query reports status 255";
#endif
  create_database();
  const std::string database = platform::utf8_of(folder() / "trelmovane.db");
  struct Case {
    const char* mode;
    int status;
    // The last line printed, when the end prints one.
    std::optional<std::string> line;
  };
  const Case kCases[] = {
      {"fatal", TRELMOVANE_EXIT_CODE(DatabaseExistsError::kExitStatus),
       DatabaseExistsError(database).what()},
      {"return", 0, std::nullopt},
  };
#ifndef _WIN32
  const testing::BusyLoad load(kBusyProcesses);
#endif
  for (const Case& c : kCases) {
    for (int run = 0; run < kRuns; ++run) {
      const testing::CommandResult result =
          testing::run_command({.program = TRELMOVANE_THREADED_HOST,
                                .arguments = {platform::utf8_of(folder()), c.mode}});
      ASSERT_EQ(result.status, c.status)
          << c.mode << ", run " << run << " (-1: ended by a signal)\n"
          << result.err;
      if (c.line) {
        EXPECT_EQ(result.out, *c.line + "\n") << c.mode << ", run " << run;
      }
    }
  }
}

}  // namespace
}  // namespace trelmovane
