/*
 * Chains a thread's live records through outer_, headed by a thread_local pointer, so a warning
 * reaches them innermost first without a lock.
 */
#include "detail/warnings.hpp"

#include <utility>

#include "detail/console.hpp"

namespace trelmovane::detail {
namespace {

thread_local WarningRecord* innermost_record = nullptr;
thread_local bool quiet = false;

}  // namespace

void warn(std::string_view line) {
  for (WarningRecord* record = innermost_record; record != nullptr; record = record->outer_) {
    record->lines_.emplace_back(line);
  }
  if (!quiet) print_line(line);
}

WarningRecord::WarningRecord() noexcept : outer_(innermost_record) { innermost_record = this; }

// Records must end in reverse order of their making, or the chain would keep a pointer to a
// destroyed one.
WarningRecord::~WarningRecord() { innermost_record = outer_; }

std::vector<std::string> WarningRecord::take() noexcept { return std::exchange(lines_, {}); }

QuietWarnings::QuietWarnings() noexcept : outer_quiet_(quiet) { quiet = true; }

QuietWarnings::~QuietWarnings() { quiet = outer_quiet_; }

}  // namespace trelmovane::detail
