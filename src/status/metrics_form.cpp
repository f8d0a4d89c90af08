#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "status/forms.hpp"

namespace trelmovane::status {
namespace {

// One gauge family: its HELP and TYPE lines, then its samples.
class Gauge {
 public:
  Gauge(std::ostream& out, std::string_view name, std::string_view help) : out_(out), name_(name) {
    out_ << "# HELP trelmovane_" << name_ << ' ' << help << '\n'
         << "# TYPE trelmovane_" << name_ << " gauge\n";
  }
  void sample(std::int64_t value) { out_ << "trelmovane_" << name_ << ' ' << value << '\n'; }
  // Label values here are fixed words of this program, never stored texts,
  // so they need no escaping.
  void sample(std::string_view label, std::string_view label_value, std::int64_t value) {
    out_ << "trelmovane_" << name_ << '{' << label << "=\"" << label_value << "\"} " << value
         << '\n';
  }

 private:
  std::ostream& out_;
  std::string_view name_;
};

void limit(std::ostream& out, std::string_view name, std::string_view help,
           const std::optional<std::int64_t>& bytes) {
  // A setting that cannot be used has no value to show: the family is left
  // out.
  if (bytes) Gauge(out, name, help).sample(*bytes);
}

}  // namespace

void print_metrics(std::ostream& out, const HealthTotals& health, const SharedSummary& shared,
                   const database_query::NodeGroups& nodes, const SwapLimits& limits) {
  Gauge(out, "owned_items", "Owned data items.").sample(health.items);
  Gauge(out, "owned_items_lacking_copies", "Owned data items held by fewer fingers than they want.")
      .sample(health.lacking);
  Gauge(out, "owned_files_missing", "Owned data items whose file is missing from data/local.")
      .sample(health.missing_files);
  Gauge(out, "shared_items", "Data items kept for other nodes.").sample(shared.item_count);
  Gauge(out, "shared_bytes", "Total size of the files kept for other nodes, in bytes.")
      .sample(shared.size);
  Gauge nodes_gauge(out, "nodes", "Known nodes by connection group.");
  nodes_gauge.sample("group", "good", nodes.good);
  nodes_gauge.sample("group", "new_or_bad", nodes.new_or_bad);
  nodes_gauge.sample("group", "never_connected", nodes.never_connected);
  Gauge(out, "fingers_current", "Fingers holding the highest version of their item.")
      .sample(health.current_fingers);
  Gauge(out, "fingers_stale", "Fingers holding an older version than their item's.")
      .sample(health.stale_fingers);
  Gauge(out, "fingers_unanswered", "Fingers whose node has never answered.")
      .sample(health.unanswered_fingers);
  limit(out, "storage_ceiling_bytes",
        "Ceiling of shared storage, in bytes (max_storage_space_other_mb).",
        limits.storage_ceiling);
  limit(out, "largest_file_bytes",
        "Largest file accepted in a swap, in bytes (swicharoo_file_maxsize_kb).",
        limits.largest_file);
  limit(out, "accept_all_bytes",
        "Files up to this size are accepted in a swap without the policy, in bytes "
        "(swicharoo_minsize_accept_all).",
        limits.accept_all_size);
  // Each limit that cannot be shown is marked, so that an alert can tell an
  // unusable setting (missing, text or 0: the node refuses every swap; below
  // 0: no file has such a size) from a missing family.
  Gauge unusable(out, "setting_unusable",
                 "1 when the swap setting is missing, 0, negative or not a whole number: no size "
                 "can be taken from it.");
  unusable.sample("setting", "max_storage_space_other_mb", limits.storage_ceiling ? 0 : 1);
  unusable.sample("setting", "swicharoo_file_maxsize_kb", limits.largest_file ? 0 : 1);
  unusable.sample("setting", "swicharoo_minsize_accept_all", limits.accept_all_size ? 0 : 1);
}

}  // namespace trelmovane::status
