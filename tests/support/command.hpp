// Running a program as a black box: its argument vector, working folder and
// environment in, its exit status, standard output and standard error out.
// No shell takes part, so arguments need no quoting.
//
//   const CommandResult result = run_command({.program = "./setup",
//                                             .arguments = {"--generate"},
//                                             .working_folder = folder});
//   EXPECT_EQ(result.status, 0) << result.err;
#ifndef TRELMOVANE_TESTS_SUPPORT_COMMAND_HPP
#define TRELMOVANE_TESTS_SUPPORT_COMMAND_HPP

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelmovane::testing {

struct Command {
  // A path (relative to the working folder when it is relative), or a bare
  // name looked up in the folders of PATH.
  std::filesystem::path program;
  std::vector<std::string> arguments = {};
  // Empty: the test's own working folder.
  std::filesystem::path working_folder = {};
  // Variables set for the program on top of the test's environment.
  std::map<std::string, std::string> environment = {};
  // A root user gives up its right to pass over file permissions before the
  // program starts, so that they hold as they do for an operator's own
  // account. Changes nothing for any other user.
  bool honour_file_permissions = false;
};

struct CommandResult {
  // The exit status (0 to 255; on Windows the low byte of the exit code), or
  // -1 when a signal ended the program (on Windows: when kill() ended it).
  int status;
  std::string out;
  std::string err;
};

// A program started and running beside the test. Its standard input is
// empty; its two outputs are collected by wait(), and until then the program
// may write a pipe's capacity (64 KiB) to each before it waits for the test.
// A running program that is neither waited for nor killed is killed on
// destruction.
class RunningCommand {
 public:
  // Throws std::system_error when the program cannot be started (not found,
  // not executable, no such working folder).
  explicit RunningCommand(const Command& command);
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;
  ~RunningCommand();

  // The system's id of the running program.
  std::int64_t id() const noexcept;
  // Ends the program at once (SIGKILL where there are signals).
  void kill() noexcept;
  // Reads both outputs to their end and waits until the program has ended.
  // Once only.
  CommandResult wait();

 private:
  // The operating system's handles of the program and of its two outputs.
  struct Process;
  std::unique_ptr<Process> process_;
};

// Runs `command` to its end. Throws as RunningCommand does.
inline CommandResult run_command(const Command& command) { return RunningCommand(command).wait(); }

// `command` run under strace, with `options` before the program, e.g.
// {"-e", "inject=rename:signal=KILL:when=2"} to kill it on its second rename.
// None when strace is not installed or may not trace processes here.
std::optional<Command> under_strace(const Command& command,
                                    const std::vector<std::string>& options);

// Where a program would be found, as `program` is found by a Command run in
// the test's working folder; none when it is not there.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& program);

// The words of `text` separated by spaces: the argument vector of a command
// line that holds no quoting. "dgst -sha512 -verify k.der" ⇒ {"dgst",
// "-sha512", "-verify", "k.der"}.
std::vector<std::string> words(std::string_view text);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_COMMAND_HPP
