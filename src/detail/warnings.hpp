// Warnings: the lines in which an operation says that it could not use a
// setting or size a file ("#WARNING, could not find information in config
// file...", "#Warning: database contains missing file: ..."). They are printed
// like every other line, and the records of some operations carry them as
// data too (SharedSummary, SwapLimits, SwapDecision), so that a host can show
// them its own way.
#ifndef TRELMOVANE_SRC_DETAIL_WARNINGS_HPP
#define TRELMOVANE_SRC_DETAIL_WARNINGS_HPP

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "detail/escape.hpp"

namespace trelmovane::detail {

// Adds `line` to every WarningRecord of this thread, then prints it
// (print_line) unless a QuietWarnings exists on this thread. Throws what
// print_line throws.
void warn(std::string_view line);

// warn() of the parts joined as print_words joins them (console.hpp):
// separated by one space, the whole line escaped with backslashes kept.
template <class First, class... Rest>
void warn_words(const First& first, const Rest&... rest) {
  std::ostringstream out;
  out << first;
  ((out << ' ' << rest), ...);
  warn(escaped(out.str(), Backslash::kept));
}

// Keeps the warnings that this thread meets while it exists, in order;
// records may be nested, and each keeps every warning of its lifetime.
// Made and destroyed on one thread.
class WarningRecord {
 public:
  WarningRecord() noexcept;
  WarningRecord(const WarningRecord&) = delete;
  WarningRecord& operator=(const WarningRecord&) = delete;
  ~WarningRecord();

  // The warnings kept so far, handed over: the record starts empty again.
  std::vector<std::string> take() noexcept;

 private:
  friend void warn(std::string_view line);
  std::vector<std::string> lines_;
  WarningRecord* outer_;
};

// While it exists, the warnings of this thread reach the records but are not
// printed: for a host that shows them from the records only. Made and
// destroyed on one thread.
class QuietWarnings {
 public:
  QuietWarnings() noexcept;
  QuietWarnings(const QuietWarnings&) = delete;
  QuietWarnings& operator=(const QuietWarnings&) = delete;
  ~QuietWarnings();

 private:
  bool outer_quiet_;
};

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_DETAIL_WARNINGS_HPP
