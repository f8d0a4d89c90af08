#include "status/figures.hpp"

#include <string_view>
#include <utility>

#include "store/values.hpp"
#include "trelmovane/host.hpp"

namespace trelmovane::status {

CollectedLines::CollectedLines()
    : previous_(host::set_line_hook([this](std::string_view line) { lines_.emplace_back(line); })) {
}

CollectedLines::~CollectedLines() { host::set_line_hook(std::move(previous_)); }

std::optional<std::int64_t> success_hundredths(const Value& tries_value, const Value& fails_value) {
  const std::optional<std::int64_t> tries = detail::integer_of(tries_value);
  const std::optional<std::int64_t> fails = detail::integer_of(fails_value);
  if (!tries || !fails || *tries <= 0 || *fails < 0 || *fails > *tries) return std::nullopt;
  // (tries - fails) / tries is at most 1, so the product cannot leave 128 bits
  // and the quotient fits in 64; the product of two 64-bit values can.
  __extension__ using Wide = __int128;
  return static_cast<std::int64_t>(Wide{10000} * (*tries - *fails) / *tries);
}

SharedSummary read_shared_summary() {
  SharedSummary summary;
  const CollectedLines output;
  summary.figures = database_query::get_shared_summary();
  summary.warnings = output.lines();
  return summary;
}

StorageLimits read_storage_limits() {
  StorageLimits limits;
  const CollectedLines output;
  limits.limits = accept_swicharoo::get_swap_limits();
  limits.warnings = output.lines();
  return limits;
}

SwapAnswer read_swap_answer(const SwapQuestion& question) {
  SwapAnswer answer;
  answer.question = question;
  const CollectedLines output;
  answer.decision = accept_swicharoo::decide_swicharoo(question.my_file_size.value_or(0),
                                                       question.their_file_size);
  if (!question.my_file_size &&
      answer.decision.rule == accept_swicharoo::SwapRule::at_most_twice_ours) {
    // Their file is at most twice ours exactly when ours is at least half of
    // theirs, rounded up.
    answer.our_size_needed = question.their_file_size / 2 + question.their_file_size % 2;
  }
  answer.warnings = output.lines();
  return answer;
}

HealthTotals read_health_totals() {
  HealthTotals totals;
  database_query::ReplicaHealth health = database_query::read_replica_health();
  totals.items = health.item_count;
  for (const database_query::ItemHealth& item : health.items) {
    if (item.lacks_copies()) ++totals.lacking;
    if (!item.file_size) ++totals.missing_files;
    totals.current_fingers += static_cast<std::int64_t>(item.current_fingers.size());
    totals.stale_fingers += static_cast<std::int64_t>(item.stale_fingers.size());
    totals.unanswered_fingers += static_cast<std::int64_t>(item.unanswered_fingers.size());
  }
  return totals;
}

}  // namespace trelmovane::status
