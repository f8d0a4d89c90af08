#include "detail/console.hpp"

#include <atomic>
#include <cerrno>
#include <iostream>
#include <string>
#include <system_error>

#include "platform/platform.hpp"

namespace trelmovane::detail {
namespace {

std::atomic<LineSink> line_sink{nullptr};

std::string with_line_break(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  return whole;
}

// Writes the line to standard output and flushes it; false when standard
// output refused it.
bool write_line(std::string_view line) {
  const std::string whole = with_line_break(line);
  errno = 0;
  std::cout.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  std::cout.flush();
  return static_cast<bool>(std::cout);
}

}  // namespace

void set_line_sink(LineSink sink) noexcept { line_sink.store(sink); }

void print_line(std::string_view line) {
  if (const LineSink sink = line_sink.load()) {
    errno = 0;
    if (sink(with_line_break(line))) return;
    throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                            "cannot write to the output");
  }
  if (write_line(line)) return;
  const int error = errno != 0 ? errno : EIO;
  // A later line is tried again rather than dropped silently by a stream that
  // stays failed.
  std::cout.clear();
  throw std::system_error(error, std::generic_category(), "cannot write to standard output");
}

void end_with(FatalCondition condition) {
  struct Ending {
    std::string_view line;
    int status;
  };
  static constexpr Ending kEndings[] = {
      {"The database already exists.", -1},
      {"The database does not exist. Try using generate_database", -2},
      {"#Error: RSA Keypair not found in database!", -7},
  };
  const Ending& ending = kEndings[static_cast<std::size_t>(condition)];
  // The status is what matters to the caller: it is given even when the line
  // cannot be written.
  write_line(ending.line);
  platform::exit_process(ending.status);
}

}  // namespace trelmovane::detail
