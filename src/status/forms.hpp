// The three forms in which status shows its figures: text for a person
// (database texts escaped), one JSON document (layout in docs/status-json.md)
// and the Prometheus text exposition format for node_exporter's textfile
// collector.
#ifndef TRELMOVANE_SRC_STATUS_FORMS_HPP
#define TRELMOVANE_SRC_STATUS_FORMS_HPP

#include <iosfwd>

#include "status/figures.hpp"

namespace trelmovane::status {

// Text. The owned data listing, the shared data summary and the node listing
// keep the layout of the library's listings (database_query::flush_*), with
// values escaped and success shares shown only where they mean something.
void print_overview(std::ostream& out, const Health& health, const SharedSummary& shared,
                    const NodeGroups& nodes);
void print_fingers(std::ostream& out, const FingerListing& listing);
void print_health(std::ostream& out, const Health& health);
void print_swap(std::ostream& out, const SwapAnswer& answer);

// JSON, one document with a line break after it.
void print_overview_json(std::ostream& out, const Health& health, const SharedSummary& shared,
                         const NodeGroups& nodes);
void print_fingers_json(std::ostream& out, const FingerListing& listing);
void print_health_json(std::ostream& out, const Health& health);
void print_swap_json(std::ostream& out, const SwapAnswer& answer);

// Prometheus metrics.
void print_metrics(std::ostream& out, const Health& health, const SharedSummary& shared,
                   const NodeGroups& nodes, const StorageLimits& limits);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_FORMS_HPP
