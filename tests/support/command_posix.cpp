// The POSIX implementation of running a command: fork, then exec in the
// child, with a pipe per output read by poll so that neither output can fill
// up while the other is waited on.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "support/command.hpp"
#include "support/command_system.hpp"
#include "support/descriptor.hpp"

extern char** environ;

namespace trelmovane::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Both ends close on exec: the child keeps only what it places on 0, 1 and 2.
std::pair<Descriptor, Descriptor> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fail("cannot make a pipe");
  return {Descriptor(ends[0]), Descriptor(ends[1])};
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& additions) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (!additions.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : additions) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What the child reports through its error pipe when it cannot start the
// program: the step that failed and errno.
struct StartFailure {
  int step;
  int error;
};
enum Step { kEnterFolder, kRunProgram };

[[noreturn]] void report_and_exit(int report, Step step) noexcept {
  const StartFailure failure{step, errno};
  [[maybe_unused]] const ssize_t written = ::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// The child's part, from fork to exec. A test process may run other threads,
// whose locks the child's copy of memory would hold for ever, so only
// async-signal-safe calls are made here and everything is prepared before.
[[noreturn]] void start_in_child(const char* program, char* const* argv, char* const* envp,
                                 const char* folder, bool honour_file_permissions, int input,
                                 int out, int err, int report) {
  if (folder != nullptr && ::chdir(folder) != 0) report_and_exit(report, kEnterFolder);
  ::dup2(input, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  if (honour_file_permissions) {
    // Refused without the privilege, and then there is nothing to give up.
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
  }
  ::execve(program, argv, envp);
  report_and_exit(report, kRunProgram);
}

// The exit status of `process` once it has ended, or -1.
int wait_for(pid_t process) {
  int status = 0;
  while (::waitpid(process, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

struct RunningCommand::Process {
  pid_t id = -1;
  Descriptor out;
  Descriptor err;
  bool ended = false;
};

RunningCommand::RunningCommand(const Command& command) : process_(std::make_unique<Process>()) {
  // A bare name is looked up here, so that the child only has to exec.
  const fs::path program = detail::program_to_run(command.program);
  std::vector<std::string> argument_texts{command.program.string()};
  argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment = environment_with(command.environment);
  const std::vector<char*> argv = pointers_to(argument_texts);
  const std::vector<char*> envp = pointers_to(environment);
  const std::string folder = command.working_folder.string();

  const Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) fail("cannot open /dev/null");
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  auto [report_read, report_write] = make_pipe();

  process_->id = ::fork();
  if (process_->id < 0) fail("cannot start a process");
  if (process_->id == 0) {
    start_in_child(program.c_str(), argv.data(), envp.data(),
                   folder.empty() ? nullptr : folder.c_str(), command.honour_file_permissions,
                   input.get(), out_write.get(), err_write.get(), report_write.get());
  }
  out_write.reset();
  err_write.reset();
  report_write.reset();
  process_->out = std::move(out_read);
  process_->err = std::move(err_read);

  // The report pipe closes without a word when exec succeeds.
  StartFailure failure{};
  ssize_t got;
  while ((got = ::read(report_read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof failure)) {
    wait_for(process_->id);
    process_->ended = true;
    const std::string what = failure.step == kEnterFolder ? "cannot enter the folder " + folder +
                                                                " to run " + program.string()
                                                          : "cannot run " + program.string();
    throw std::system_error(failure.error, std::generic_category(), what);
  }
}

RunningCommand::~RunningCommand() {
  if (!process_->ended) {
    kill();
    wait_for(process_->id);
  }
}

std::int64_t RunningCommand::id() const noexcept { return process_->id; }

void RunningCommand::kill() noexcept {
  if (!process_->ended && process_->id > 0) ::kill(process_->id, SIGKILL);
}

CommandResult RunningCommand::wait() {
  if (process_->ended) throw std::logic_error("the command has been waited for already");
  CommandResult result{-1, "", ""};
  std::array<pollfd, 2> outputs{pollfd{process_->out.get(), POLLIN, 0},
                                pollfd{process_->err.get(), POLLIN, 0}};
  std::array<std::string*, 2> texts{&result.out, &result.err};
  std::array<char, 65536> buffer;
  for (int open = 2; open > 0;) {
    if (::poll(outputs.data(), outputs.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fail("cannot wait for the output of a command");
    }
    for (std::size_t index = 0; index < outputs.size(); ++index) {
      if (outputs[index].fd < 0 || outputs[index].revents == 0) continue;
      const ssize_t got = ::read(outputs[index].fd, buffer.data(), buffer.size());
      if (got > 0) {
        texts[index]->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        outputs[index].fd = -1;  // poll passes over a negative descriptor
        --open;
      }
    }
  }
  process_->out.reset();
  process_->err.reset();
  result.status = wait_for(process_->id);
  process_->ended = true;
  return result;
}

namespace detail {

std::vector<fs::path> program_folders() {
  const char* path = std::getenv("PATH");
  return folders_in(path != nullptr ? path : "/usr/bin:/bin", ':');
}

std::optional<fs::path> runnable(const fs::path& file) {
  std::error_code ignored;
  if (fs::is_regular_file(file, ignored) && ::access(file.c_str(), X_OK) == 0) return file;
  return std::nullopt;
}

}  // namespace detail

}  // namespace trelmovane::testing
