// The three forms in which status shows its figures: text for a person
// (database texts escaped), one JSON document (layout in docs/status-json.md)
// and the Prometheus text exposition format for node_exporter's textfile
// collector. The listings are written as they are read, so that the memory
// used stays the same however large the node.
#ifndef TRELMOVANE_SRC_STATUS_FORMS_HPP
#define TRELMOVANE_SRC_STATUS_FORMS_HPP

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "status/figures.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::status {

using database_query::FingerRecord;
using database_query::KnownNodes;
using database_query::Listing;
using database_query::OwnedData;
using database_query::ReplicaHealth;

// Text. The owned data listing, the shared data summary, the node listing and
// the finger listing are the lines of the library's listings
// (database_query::flush_*, written by detail/listing_text.hpp); each
// record's warnings come before its text.
void print_owned(std::ostream& out, OwnedData& owned);
void print_shared(std::ostream& out, const SharedSummary& shared);
void print_nodes(std::ostream& out, KnownNodes& nodes);
void print_fingers(std::ostream& out, Listing<FingerRecord>& fingers, std::string_view name);
// Returns the number of items that lack copies.
std::int64_t print_health(std::ostream& out, ReplicaHealth& health);
void print_swap(std::ostream& out, const SwapAnswer& answer);

// JSON, one document with a line break after it.
void print_overview_json(std::ostream& out, KnownNodes& nodes, OwnedData& owned,
                         const SharedSummary& shared);
void print_fingers_json(std::ostream& out, Listing<FingerRecord>& fingers, std::string_view name);
// Returns the number of items that lack copies.
std::int64_t print_health_json(std::ostream& out, ReplicaHealth& health);
void print_swap_json(std::ostream& out, const SwapAnswer& answer);

// Prometheus metrics.
void print_metrics(std::ostream& out, const HealthTotals& health, const SharedSummary& shared,
                   const database_query::NodeGroups& nodes, const SwapLimits& limits);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_FORMS_HPP
