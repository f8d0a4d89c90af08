#include "support/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace trelmovane::testing {

namespace {

// The report starts with one of these marks, then the text. A child that
// ends without writing one ended otherwise.
constexpr char kReturnedMark = 'R';
constexpr char kThrewMark = 'T';
constexpr char kNotSetUpMark = 'N';

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::pair<Descriptor, Descriptor> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fail("cannot make a pipe");
  return {Descriptor(ends[0]), Descriptor(ends[1])};
}

void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

void drop_standard_output() {
  const Descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null.get() >= 0) ::dup2(null.get(), STDOUT_FILENO);
}

bool set_up_child(const ChildOptions& options) noexcept {
  try {
    return !options.set_up || options.set_up();
  } catch (...) {
    return false;
  }
}

// The child's part: the mark and the text, then _exit, so that the child
// never returns into the test.
[[noreturn]] void run_in_child(const std::function<std::string()>& work,
                               const ChildOptions& options, int report) noexcept {
  if (options.drop_output) drop_standard_output();
  std::string message(1, kNotSetUpMark);
  if (set_up_child(options)) {
    try {
      message = kReturnedMark + work();
    } catch (const std::exception& error) {
      message = kThrewMark + std::string(error.what());
    } catch (...) {
      message = kThrewMark + std::string("an exception of an unknown type");
    }
  }
  // _exit flushes nothing: what the child printed (a failed expectation, say)
  // would be lost.
  std::fflush(nullptr);
  write_all(report, message);
  ::_exit(0);
}

void reap(pid_t id) noexcept {
  while (::waitpid(id, nullptr, 0) < 0 && errno == EINTR) {
  }
}

ChildResult result_of(const std::string& report) {
  if (report.empty()) return {ChildEnd::kOtherwise, ""};
  const std::string text = report.substr(1);
  switch (report.front()) {
    case kReturnedMark:
      return {ChildEnd::kReturned, text};
    case kThrewMark:
      return {ChildEnd::kThrew, text};
    case kNotSetUpMark:
      return {ChildEnd::kNotSetUp, text};
    default:
      return {ChildEnd::kOtherwise, report};
  }
}

// Blocks until every copy of the pipe's write end is closed.
void wait_until_closed(int pipe_read_end) {
  char ignored;
  while (::read(pipe_read_end, &ignored, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

Child::Child(const std::function<std::string()>& work, const ChildOptions& options) {
  auto [report_read, report_write] = make_pipe();
  // What the test has buffered would otherwise be written a second time by
  // the child.
  std::fflush(nullptr);
  id_ = ::fork();
  if (id_ < 0) fail("cannot start a child process");
  if (id_ == 0) run_in_child(work, options, report_write.get());
  report_ = std::move(report_read);
}

Child::Child(Child&& other) noexcept
    : id_(std::exchange(other.id_, -1)), report_(std::move(other.report_)) {}

Child::~Child() { kill(); }

ChildResult Child::wait() {
  if (id_ <= 0) throw std::logic_error("the child has ended already");
  const std::string report = read_all(report_.get());
  report_.reset();
  reap(std::exchange(id_, -1));
  return result_of(report);
}

void Child::kill() noexcept {
  if (id_ <= 0) return;
  ::kill(id_, SIGKILL);
  report_.reset();
  reap(std::exchange(id_, -1));
}

std::vector<ChildResult> run_children(int count, const std::function<std::string(int)>& work,
                                      const ChildOptions& options) {
  // The children wait until the test closes the gate's last write end.
  std::pair<Descriptor, Descriptor> gate = make_pipe();
  Descriptor& gate_write = gate.second;
  const int gate_read = gate.first.get();
  std::vector<Child> children;
  children.reserve(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) {
    children.emplace_back(
        [&, index] {
          gate_write.reset();
          wait_until_closed(gate_read);
          return work(index);
        },
        options);
  }
  gate_write.reset();  // every child starts now
  std::vector<ChildResult> results;
  for (Child& child : children) results.push_back(child.wait());
  return results;
}

BusyLoad::BusyLoad(int processes) {
  const auto spin = []() -> std::string {
    volatile std::uint64_t spins = 0;
    for (;;) spins = spins + 1;
  };
  for (int index = 0; index < processes; ++index) spinners_.emplace_back(spin);
}

}  // namespace trelmovane::testing
