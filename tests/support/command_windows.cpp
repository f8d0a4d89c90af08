// The Windows implementation of running a command: CreateProcessW with a
// command line quoted so that the program's C runtime splits it back into the
// same arguments, and a pipe per output, each read by a thread of its own so
// that neither output can fill up while the other is waited on.
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.hpp"
#include "support/command.hpp"
#include "support/command_system.hpp"
#include "support/system.hpp"

namespace trelmovane::testing {

namespace fs = std::filesystem;

namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) noexcept
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const noexcept { return handle_; }
  void reset(HANDLE handle = nullptr) noexcept {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

[[noreturn]] void fail(const std::string& what, DWORD error = ::GetLastError()) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

std::wstring wide(std::string_view text) { return platform::path_from_utf8(text).native(); }

// A pipe whose write end the child inherits and whose read end it does not.
std::pair<Handle, Handle> make_pipe() {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) fail("cannot make a pipe");
  Handle reader(read_end);
  Handle writer(write_end);
  if (!::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0)) fail("cannot make a pipe");
  return {std::move(reader), std::move(writer)};
}

// `argument` quoted as the C runtime's command-line parser reads it back:
// backslashes are literal unless they precede a quote, where each must be
// doubled, and a quote inside is escaped by a backslash.
//   two words ⇒ "two words"     a\"b ⇒ "a\\\"b"     C:\x\ ⇒ C:\x\ (no quoting needed)
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    result.append(backslashes, L'\\');
    backslashes = 0;
    result.push_back(c);
  }
  result.append(backslashes * 2, L'\\');
  result.push_back(L'"');
  return result;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// The test's environment with `additions` set on top (names compared without
// case, as Windows does), as the block CreateProcessW takes.
std::wstring environment_with(const std::map<std::string, std::string>& additions) {
  std::vector<std::wstring> added;
  for (const auto& [name, value] : additions) added.push_back(wide(name + "=" + value));
  std::wstring block;
  const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> inherited(
      ::GetEnvironmentStringsW(), &::FreeEnvironmentStringsW);
  for (const wchar_t* entry = inherited.get(); *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // Names of drive folders ("=C:") begin with "=".
    const std::wstring_view name = text.substr(0, text.find(L'=', 1));
    const bool replaced =
        std::any_of(added.begin(), added.end(), [&](const std::wstring& addition) {
          return same_name(name, std::wstring_view(addition).substr(0, addition.find(L'=')));
        });
    if (!replaced) block.append(text).push_back(L'\0');
  }
  for (const std::wstring& addition : added) block.append(addition).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Reads `pipe` to its end into `text`.
void read_all(HANDLE pipe, std::string& text) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
}

}  // namespace

struct RunningCommand::Process {
  Handle process;
  DWORD id = 0;
  Handle out;
  Handle err;
  bool ended = false;
  bool killed = false;
};

RunningCommand::RunningCommand(const Command& command) : process_(std::make_unique<Process>()) {
  fs::path program = detail::program_to_run(command.program);
  if (program.is_relative() && !command.working_folder.empty()) {
    // A relative program is found in the working folder, as on Linux.
    program = command.working_folder / program;
  }
  std::wstring line = quoted(command.program.native());
  for (const std::string& argument : command.arguments) line += L" " + quoted(wide(argument));
  std::wstring environment = environment_with(command.environment);

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherited, OPEN_EXISTING, 0, nullptr));
  if (input.get() == nullptr) fail("cannot open NUL");
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = out_write.get();
  startup.hStdError = err_write.get();
  PROCESS_INFORMATION started{};
  const std::wstring folder = command.working_folder.native();
  const auto start = [&] {
    return ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, environment.data(),
                            folder.empty() ? nullptr : folder.c_str(), &startup, &started);
  };
  // The program gets no console: a console would need a console host, which
  // wine starts with the program's handles and which can outlive a program
  // killed as it starts, keeping its pipes open. Wine, on a loaded machine,
  // now and then fails to start a process with an internal error of its own;
  // another attempt starts it.
  bool started_ok = start();
  for (int attempt = 0;
       !started_ok && attempt < 3 && under_wine() && ::GetLastError() == ERROR_INTERNAL_ERROR;
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    started_ok = start();
  }
  if (!started_ok) {
    const DWORD error = ::GetLastError();
    if (!folder.empty() && !fs::is_directory(command.working_folder)) {
      fail("cannot enter the folder " + command.working_folder.string() + " to run " +
               program.string(),
           error);
    }
    fail("cannot run " + program.string(), error);
  }
  ::CloseHandle(started.hThread);
  process_->process.reset(started.hProcess);
  process_->id = started.dwProcessId;
  process_->out = std::move(out_read);
  process_->err = std::move(err_read);
}

RunningCommand::~RunningCommand() {
  if (!process_->ended) {
    kill();
    ::WaitForSingleObject(process_->process.get(), INFINITE);
  }
}

std::int64_t RunningCommand::id() const noexcept { return process_->id; }

void RunningCommand::kill() noexcept {
  if (process_->ended || process_->killed) return;
  process_->killed = ::TerminateProcess(process_->process.get(), 1) != 0;
}

CommandResult RunningCommand::wait() {
  if (process_->ended) throw std::logic_error("the command has been waited for already");
  CommandResult result{-1, "", ""};
  std::thread error_reader(read_all, process_->err.get(), std::ref(result.err));
  read_all(process_->out.get(), result.out);
  error_reader.join();
  process_->out.reset();
  process_->err.reset();
  ::WaitForSingleObject(process_->process.get(), INFINITE);
  DWORD code = 0;
  if (!process_->killed && ::GetExitCodeProcess(process_->process.get(), &code)) {
    // exit(-2) leaves 0xfffffffe: its low byte is the status a POSIX parent
    // would see.
    result.status = static_cast<int>(code & 0xff);
  }
  process_->ended = true;
  return result;
}

namespace detail {

std::vector<fs::path> program_folders() {
  const wchar_t* path = ::_wgetenv(L"PATH");
  std::vector<fs::path> folders = folders_in(path != nullptr ? path : L"", L';');
  folders.insert(folders.begin(), fs::path("."));
  return folders;
}

std::optional<fs::path> runnable(const fs::path& file) {
  std::error_code ignored;
  for (const fs::path& candidate : {file, fs::path(file) += ".exe"}) {
    if (fs::is_regular_file(candidate, ignored)) return candidate;
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace trelmovane::testing
