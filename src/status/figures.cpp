/*
 * Fills the records that the forms print from library reads. The summary, limits and swap decision
 * are each read under a QuietWarnings guard that lasts as long as the library call; the health
 * totals are summed in one pass over the listing.
 */
#include "status/figures.hpp"

#include "detail/warnings.hpp"

namespace trelmovane::status {

SharedSummary read_shared_summary(const Node& node) {
  const detail::QuietWarnings quiet;
  return database_query::get_shared_summary(node);
}

SwapLimits read_storage_limits(const Node& node) {
  const detail::QuietWarnings quiet;
  return accept_swicharoo::get_swap_limits(node);
}

SwapAnswer read_swap_answer(const Node& node, const SwapQuestion& question) {
  SwapAnswer answer;
  answer.question = question;
  {
    const detail::QuietWarnings quiet;
    // An unknown size goes in as 0, so a verdict that turns on our size is not final until the
    // check below.
    answer.decision = accept_swicharoo::decide_swicharoo(node, question.my_file_size.value_or(0),
                                                         question.their_file_size);
  }
  // Their 7 bytes need 7 / 2 + 7 % 2 = 4 of ours; halving first cannot overflow, as adding 1 first
  // could.
  if (!question.my_file_size &&
      answer.decision.rule == accept_swicharoo::SwapRule::at_most_twice_ours) {
    // Their file is at most twice ours exactly when ours is at least half of
    // theirs, rounded up.
    answer.our_size_needed = question.their_file_size / 2 + question.their_file_size % 2;
  }
  return answer;
}

HealthTotals read_health_totals(const Node& node) {
  HealthTotals totals;
  database_query::ReplicaHealth health = database_query::read_replica_health(node);
  totals.items = health.item_count;
  for (const database_query::ItemHealth& item : health.items) {
    // The totals overlap: one item can both lack copies and miss its file.
    if (item.lacks_copies()) ++totals.lacking;
    if (!item.file_size) ++totals.missing_files;
    totals.current_fingers += static_cast<std::int64_t>(item.current_fingers.size());
    totals.stale_fingers += static_cast<std::int64_t>(item.stale_fingers.size());
    totals.unanswered_fingers += static_cast<std::int64_t>(item.unanswered_fingers.size());
  }
  return totals;
}

}  // namespace trelmovane::status
