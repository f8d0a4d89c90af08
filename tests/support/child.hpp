// A function of the test run in a child process made by fork, which hands a
// text back to the test: for what must happen in another process (writers
// that race, a process killed in the middle of a write) or with another
// set-up than the test's own (another user, fewer descriptors, namespaces).
// POSIX only: tests that use it are skipped on Windows.
//
//   const ChildResult result = run_child([] { return std::to_string(::getpid()); });
//   EXPECT_EQ(result.end, ChildEnd::kReturned) << result.report;
//
// The child shares nothing with the test after the fork: what the test must
// see comes back through the report, a file or the database. It ends with
// _exit once its work is done, so that it runs none of the test's exit
// handlers. A child that is killed leaves behind what it made, so a child
// that may be killed drops its output (drop_output) rather than capture it
// with GoogleTest, whose capture file would stay in /tmp.
#ifndef TRELMOVANE_TESTS_SUPPORT_CHILD_HPP
#define TRELMOVANE_TESTS_SUPPORT_CHILD_HPP

#ifndef _WIN32

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/descriptor.hpp"

namespace trelmovane::testing {

struct ChildOptions {
  // Run in the child first; when it returns false (or throws) the work is not
  // run and the child ends with ChildEnd::kNotSetUp. Empty: nothing to do.
  std::function<bool()> set_up = {};
  // Sends the child's standard output to /dev/null (the node's console lines,
  // which nothing reads).
  bool drop_output = false;
};

enum class ChildEnd {
  kReturned,  // the work returned; the report is what it returned
  kThrew,     // the work threw; the report is the exception's message
  kNotSetUp,  // set_up refused; the work did not run
  kOtherwise  // the child ended without a word: killed, or exited from within the work
};

struct ChildResult {
  ChildEnd end;
  std::string report;
};

// A child process running `work`. A child that is neither waited for nor
// killed is killed on destruction, and every child is reaped: none outlives
// its object.
class Child {
 public:
  // Forks. Throws std::system_error when no process can be made.
  explicit Child(const std::function<std::string()>& work, const ChildOptions& options = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  // Reads the report to its end and waits until the child has ended. Once
  // only; not after kill().
  ChildResult wait();
  // Ends the child at once with SIGKILL and waits until it has ended.
  void kill() noexcept;

 private:
  pid_t id_;
  Descriptor report_;
};

// Runs `work` in a child to its end.
inline ChildResult run_child(const std::function<std::string()>& work,
                             const ChildOptions& options = {}) {
  return Child(work, options).wait();
}

// Runs work(0) to work(count - 1), each in a child of its own, which start
// their work together once every one is set up (so that they race), and
// waits for all of them. The results are in the order of the indexes.
std::vector<ChildResult> run_children(int count, const std::function<std::string(int)>& work,
                                      const ChildOptions& options = {});

// Children that only spin until the object goes, so that the processes of a
// test find the processors of a small machine saturated and are often
// descheduled at the worst moment, as under a parallel build.
class BusyLoad {
 public:
  explicit BusyLoad(int processes);

 private:
  std::vector<Child> spinners_;
};

}  // namespace trelmovane::testing

#endif  // _WIN32

#endif  // TRELMOVANE_TESTS_SUPPORT_CHILD_HPP
