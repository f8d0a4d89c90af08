// The status of several nodes in one run (trelmovane-status --node A --node B):
// each node's report in turn, labelled with its folder.
#ifndef TRELMOVANE_SRC_STATUS_SEVERAL_NODES_HPP
#define TRELMOVANE_SRC_STATUS_SEVERAL_NODES_HPP

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "trelmovane/node.hpp"

namespace trelmovane::status {

enum class NodeForm { text, json, metrics };

// Writes one node's report in the chosen form to the stream and returns its
// exit status.
using NodeReport = std::function<int(const Node& node, std::ostream& out)>;

// Writes the report of every node of `nodes`, in their order, to `out`:
//  - text: each report after a line naming the node's folder,
//      "Node folder: /srv/nodes/a", and the reports apart by an empty line;
//  - json: one JSON array with one object per node,
//      [{"node": "/srv/nodes/a", "status": <that node's document>}, ...];
//  - metrics: one exposition in which every sample carries the label
//      node="<folder>", each family's HELP and TYPE lines once, followed by
//      the samples of every node.
// Returns the highest exit status of the reports (0 when each gave 0).
int report_each_node(std::ostream& out, NodeForm form, const std::vector<Node>& nodes,
                     const NodeReport& report);

// `text` as the value of a Prometheus label: backslash, double quote and line
// feed escaped:  C:\nodes\"a" ⇒ C:\\nodes\\\"a\"
std::string metrics_label_value(std::string_view text);

// Metrics expositions of several nodes, each labelled, merged into one as
// report_each_node does: `expositions` holds (node label, exposition) pairs.
std::string merged_metrics(const std::vector<std::pair<std::string, std::string>>& expositions);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_SEVERAL_NODES_HPP
