// What the status command shows, read from the node database and the data
// folder before anything is printed. Lines that the library prints while the
// figures are read (warnings about missing files or settings) are collected
// in `warnings` instead of reaching standard output, so that each form can
// place them: before its text, or on standard error beside a JSON document.
#ifndef TRELMOVANE_SRC_STATUS_FIGURES_HPP
#define TRELMOVANE_SRC_STATUS_FIGURES_HPP

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelmovane/exchange/accept_swicharoo.hpp"
#include "trelmovane/store/database_query/replica_health.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::status {

struct SharedSummary {
  std::int64_t count = 0;
  std::int64_t size = 0;
  std::vector<std::string> warnings;  // from the storage walk
};

// A node row of the good group: ip, port, tries, fails as stored.
struct GoodNode {
  Value ip, port, tries, fails;
};

// The number of nodes in each group; the good nodes themselves are read by
// for_each_good_node().
struct NodeGroups {
  std::int64_t good = 0;
  Value new_or_bad;  // the counts as the database gives them
  Value never_connected;
};

// A finger row: id, nodeid, data_version, tries, fails and the time of the
// last successful connection, as stored.
struct FingerRow {
  Value id, nodeid, data_version, tries, fails, last_connection;
};

struct FingerListing {
  std::string name;
  std::vector<FingerRow> fingers;
};

// The storage limits from the settings, in bytes; none for a missing one.
struct StorageLimits {
  std::optional<std::int64_t> storage_ceiling;
  std::optional<std::int64_t> largest_file;
  std::optional<std::int64_t> accept_all_size;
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

struct Health {
  std::vector<database_query::ItemHealth> items;
  std::int64_t lacking = 0;  // items with fewer copies than wanted
};

Health read_health();
SharedSummary read_shared_summary();
NodeGroups read_node_groups();
// Calls `visit` with every good node, in the order of their ids. The nodes
// are read a page at a time, each page a short read of its own: the memory
// used stays the same however many nodes there are, and the database is not
// held while the caller prints (a writer of the node goes on meanwhile). A
// node that changes group while the listing runs may be listed or not.
void for_each_good_node(const std::function<void(const GoodNode&)>& visit);
// None when no owned item bears `name`.
std::optional<FingerListing> read_fingers(std::string_view name);
StorageLimits read_storage_limits();
SwapAnswer read_swap_answer(const SwapQuestion& question);

// The success share of `tries` with `fails`, in hundredths of a percent, the
// fraction dropped; none unless both are integers and 0 <= fails <= tries,
// tries > 0 (counters outside that range give no meaningful share).
std::optional<std::int64_t> success_hundredths(const Value& tries, const Value& fails);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_FIGURES_HPP
