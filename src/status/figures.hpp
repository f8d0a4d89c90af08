// What the status command shows besides the library's listings
// (database_query's listings and replica health, which the forms render as
// they are read): the shared data summary, the swap limits and the swap
// decision, each read through the library, with the lines that the library
// prints meanwhile (warnings about missing files or settings) collected
// instead of reaching standard output, so that each form can place them:
// before its text, or on standard error beside a JSON document.
#ifndef TRELMOVANE_SRC_STATUS_FIGURES_HPP
#define TRELMOVANE_SRC_STATUS_FIGURES_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trelmovane/exchange/accept_swicharoo.hpp"
#include "trelmovane/host.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::status {

// Collects the lines that the library prints while it exists, through the
// library's line hook, and puts the hook before back when it ends.
class CollectedLines {
 public:
  CollectedLines();
  CollectedLines(const CollectedLines&) = delete;
  CollectedLines& operator=(const CollectedLines&) = delete;
  ~CollectedLines();

  // The lines collected so far, without their line breaks.
  const std::vector<std::string>& lines() const noexcept { return lines_; }

 private:
  std::vector<std::string> lines_;
  host::LineHook previous_;
};

struct SharedSummary {
  database_query::SharedSummary figures;
  std::vector<std::string> warnings;  // from the storage walk
};

// The storage limits from the settings, in bytes; none for a setting that
// cannot be used (accept_swicharoo::get_swap_limits).
struct StorageLimits {
  accept_swicharoo::SwapLimits limits;
  std::vector<std::string> warnings;  // from the settings lookup
};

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
  std::vector<std::string> warnings;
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

SharedSummary read_shared_summary();
StorageLimits read_storage_limits();
SwapAnswer read_swap_answer(const SwapQuestion& question);
// Reads the replica health through, item by item.
HealthTotals read_health_totals();

// The success share of `tries` with `fails`, in hundredths of a percent, the
// fraction dropped; none unless both are integers and 0 <= fails <= tries,
// tries > 0 (counters outside that range give no meaningful share).
std::optional<std::int64_t> success_hundredths(const Value& tries, const Value& fails);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_FIGURES_HPP
