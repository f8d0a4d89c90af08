// Each write and each flush of a run made to fail in turn, with EIO and with
// ENOSPC: the operation fails with an error that says so, nothing that an
// operation acknowledged before is lost, and the next operation works.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "powerloss/file_log.hpp"
#include "powerloss/recording_vfs.hpp"
#include "powerloss/state_checks.hpp"
#include "powerloss/workloads.hpp"
#include "support/temporary_node_folder.hpp"
#include "trelmovane/host.hpp"

namespace trelmovane::testing {
namespace {

constexpr int kRecordNodes = 1;
constexpr char kLockFile[] = "trelmovane.db-lock";

class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the recording VFS follows the unix VFS's calls";
#endif
    register_recording_vfs();
    previous_hook_ = host::set_line_hook([](std::string_view) {});
  }
  void TearDown() override { host::set_line_hook(std::move(previous_hook_)); }

 private:
  host::LineHook previous_hook_;
};

bool holds(const TemporaryNodeFolder& node, const Operation& operation) {
  std::string error;
  return rows_of(node.path() / operation.file, operation.query, error) == operation.rows;
}

// How many writes and flushes the whole workload makes.
std::size_t writes_and_syncs_of_workload() {
  const TemporaryNodeFolder node({.base = memory_folder(), .database = true});
  FileLog log(node.path());
  const Recording recording(log);
  for (const Operation& operation : record_writes(kRecordNodes)) operation.run();
  return log.writes_and_syncs();
}

struct Outcome {
  std::size_t faults = 0;
  std::vector<std::string> violations;
};

// The workload with the write or flush `index` failing with `error`.
void run_with_fault(std::size_t index, int error, Outcome& outcome) {
  const TemporaryNodeFolder node({.base = memory_folder(), .database = true});
  const std::vector<Operation> operations = record_writes(kRecordNodes);
  FileLog log(node.path());
  log.fail_at(index, error);
  std::optional<std::size_t> failed;
  std::string message;
  {
    const Recording recording(log);
    for (std::size_t at = 0; at < operations.size() && !failed; ++at) {
      try {
        operations[at].run();
      } catch (const std::exception& thrown) {
        failed = at;
        message = thrown.what();
      }
    }
  }
  if (!log.failed()) return;  // the workload took another course: no such call
  const std::string fault = "fault #" + std::to_string(index) + " (" +
                            (error == EIO ? "EIO" : "ENOSPC") + ", " + log.failed_file() + ")";
  ++outcome.faults;
  if (!failed) {
    // The writers' lock file is an aid to taking turns: one that cannot be
    // made whole is removed, the writer goes on without it, and the next
    // writer makes it again.
    const bool all_hold =
        std::all_of(operations.begin(), operations.end(),
                    [&](const Operation& operation) { return holds(node, operation); });
    if (log.failed_file() != kLockFile || !all_hold) {
      outcome.violations.push_back(fault + ": every operation reported success");
    }
    return;
  }
  const bool says_why = message.find("I/O") != std::string::npos ||
                        message.find("disk") != std::string::npos ||
                        message.find("space") != std::string::npos ||
                        message.find("Input/output") != std::string::npos;
  if (!says_why) outcome.violations.push_back(fault + ": unclear error \"" + message + "\"");
  for (std::size_t at = 0; at < *failed; ++at) {
    if (!holds(node, operations[at])) {
      outcome.violations.push_back(fault + ": lost \"" + operations[at].name + "\"");
    }
  }
  // The next operation: the failed one again, and then the rest.
  try {
    for (std::size_t at = *failed; at < operations.size(); ++at) {
      operations[at].run();
      if (!holds(node, operations[at])) {
        outcome.violations.push_back(fault + ": \"" + operations[at].name + "\" did not take");
      }
    }
  } catch (const std::exception& thrown) {
    outcome.violations.push_back(fault + ": the next operation fails: " + thrown.what());
  }
}

TEST_F(FaultInjectionTest, EachFailedWriteOrFlushFailsItsOperationAlone) {
  const std::size_t calls = writes_and_syncs_of_workload();
  ASSERT_GT(calls, 0U);
  Outcome outcome;
  for (const int error : {EIO, ENOSPC}) {
    for (std::size_t index = 0; index < calls; ++index) run_with_fault(index, error, outcome);
  }
  std::cout << "faults injected: " << outcome.faults << " (" << calls
            << " writes and flushes, each with EIO and ENOSPC)\n";
  EXPECT_EQ(outcome.faults, 2 * calls);
  for (const std::string& violation : outcome.violations) ADD_FAILURE() << violation;
}

}  // namespace
}  // namespace trelmovane::testing
