// What the status command shows besides the library's listings
// (database_query's listings and replica health, which the forms render as
// they are read): the shared data summary, the swap limits and the swap
// decision, each read through the library. The warnings that the library
// meets meanwhile (missing files or settings) are not printed: they come in
// the records, so that each form can place them: before its text, or on
// standard error beside a JSON document.
#ifndef TRELMOVANE_SRC_STATUS_FIGURES_HPP
#define TRELMOVANE_SRC_STATUS_FIGURES_HPP

#include <cstdint>
#include <optional>

#include "trelmovane/exchange/accept_swicharoo.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::status {

using accept_swicharoo::SwapLimits;
using database_query::SharedSummary;

struct SwapQuestion {
  std::int64_t their_file_size = 0;
  std::optional<std::int64_t> my_file_size;  // none: not given
};

struct SwapAnswer {
  SwapQuestion question;
  accept_swicharoo::SwapDecision decision;
  // True when our size was not given and the decision turns on it (policy
  // "MAX_DOUBLE"): accepted when our file has at least this many bytes.
  std::optional<std::int64_t> our_size_needed;
};

// The sums over every item of the replica health that the metrics show.
struct HealthTotals {
  std::int64_t items = 0;
  std::int64_t lacking = 0;  // items with fewer copies than wanted
  std::int64_t missing_files = 0;
  std::int64_t current_fingers = 0;
  std::int64_t stale_fingers = 0;
  std::int64_t unanswered_fingers = 0;
};

SharedSummary read_shared_summary(const Node& node);
// The storage limits from the settings, in bytes; none for a setting that
// cannot be used (accept_swicharoo::get_swap_limits).
SwapLimits read_storage_limits(const Node& node);
SwapAnswer read_swap_answer(const Node& node, const SwapQuestion& question);
// Reads the replica health through, item by item.
HealthTotals read_health_totals(const Node& node);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_FIGURES_HPP
