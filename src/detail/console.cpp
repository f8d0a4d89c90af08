#include "detail/console.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace trelmovane::detail {
namespace {

// Writes the line and flushes it; false when standard output refused it.
bool write_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  errno = 0;
  std::cout.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  std::cout.flush();
  return static_cast<bool>(std::cout);
}

const StandardOutputWatch::Buffer* watched_output = nullptr;

}  // namespace

// Passes everything on to standard output's own buffer, and keeps the errno
// of the first write or flush that it refused.
class StandardOutputWatch::Buffer : public std::streambuf {
 public:
  explicit Buffer(std::streambuf* target) : target_(target) {}
  int first_error() const { return first_error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    errno = 0;
    const int_type result = target_->sputc(traits_type::to_char_type(c));
    if (traits_type::eq_int_type(result, traits_type::eof())) note_failure();
    return result;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    errno = 0;
    const std::streamsize written = target_->sputn(text, count);
    if (written < count) note_failure();
    return written;
  }
  int sync() override {
    errno = 0;
    const int result = target_->pubsync();
    if (result != 0) note_failure();
    return result;
  }

 private:
  void note_failure() {
    if (first_error_ == 0) first_error_ = errno != 0 ? errno : EIO;
  }

  std::streambuf* target_;
  int first_error_ = 0;
};

namespace {

[[noreturn]] void throw_output_error() {
  int error = errno != 0 ? errno : EIO;
  if (watched_output != nullptr && watched_output->first_error() != 0) {
    error = watched_output->first_error();
  }
  // A later line is tried again rather than dropped silently by a stream that
  // stays failed.
  std::cout.clear();
  throw std::system_error(error, std::generic_category(), "cannot write to standard output");
}

// The lines held back on this thread (HeldLines); none while nothing holds.
thread_local std::vector<std::string>* held_lines = nullptr;

void print_now(std::string_view line) {
  if (const std::shared_ptr<const host::LineHook> hook = current_line_hook()) return (*hook)(line);
  if (!write_line(line)) throw_output_error();
}

}  // namespace

void print_line(std::string_view line) {
  if (held_lines != nullptr) {
    held_lines->emplace_back(line);
    return;
  }
  print_now(line);
}

HeldLines::HeldLines() : holds_(held_lines == nullptr) {
  if (holds_) held_lines = &lines_;
}

HeldLines::~HeldLines() {
  try {
    release();
  } catch (...) {
  }
}

void HeldLines::release() {
  if (!holds_) return;
  holds_ = false;
  held_lines = nullptr;
  for (const std::string& line : std::exchange(lines_, {})) print_now(line);
}

void log_info(std::string_view text) {
  // spdlog's registry owns the default logger and goes with the exit
  // handlers. The copy keeps the logger alive through this call; the kept
  // copies keep each logger used here, and the registry's record of it,
  // alive to the end. Never destroyed.
  static auto* const kept = new std::vector<std::shared_ptr<spdlog::logger>>();
  static auto* const kept_mutex = new std::mutex();
  const std::shared_ptr<spdlog::logger> logger = spdlog::default_logger();
  {
    const std::lock_guard lock(*kept_mutex);
    if (std::find(kept->begin(), kept->end(), logger) == kept->end()) kept->push_back(logger);
  }
  logger->info(text);
}

StandardOutputWatch::StandardOutputWatch()
    : buffer_(std::make_unique<Buffer>(std::cout.rdbuf())), previous_(std::cout.rdbuf()) {
  std::cout.rdbuf(buffer_.get());
  watched_output = buffer_.get();
}

StandardOutputWatch::~StandardOutputWatch() {
  std::cout.rdbuf(previous_);
  watched_output = nullptr;
}

void flush_standard_output() {
  errno = 0;
  std::cout.flush();
  const bool failed_before = watched_output != nullptr && watched_output->first_error() != 0;
  if (failed_before || !std::cout) throw_output_error();
}

void end_process(std::string_view line, int status) {
  // The lines held back on this thread would never be released: they come
  // first. The status is what matters to the caller: it is given even when
  // the lines cannot be written.
  std::vector<std::string> lines;
  if (held_lines != nullptr) lines = std::exchange(*held_lines, {});
  held_lines = nullptr;
  lines.emplace_back(line);
  try {
    for (const std::string& each : lines) print_now(each);
  } catch (...) {
  }
  std::cout.flush();
  std::exit(status);
}

}  // namespace trelmovane::detail
